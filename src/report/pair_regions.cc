#include "report/pair_regions.h"

namespace qelt {

// Until regions pair by symbol, every region stands alone: build A's in
// order, then build B's.
std::vector<region_pair> pair_regions(std::span<const region_analysis> a,
                                      std::span<const region_analysis> b) {
  std::vector<region_pair> pairs;
  pairs.reserve(a.size() + b.size());
  for (uint64_t i = 0; i < a.size(); ++i) pairs.push_back({i, std::nullopt});
  for (uint64_t j = 0; j < b.size(); ++j) pairs.push_back({std::nullopt, j});
  return pairs;
}

}  // namespace qelt
