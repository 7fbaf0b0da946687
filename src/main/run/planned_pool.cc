/*
 * Makes the records of one function's regions and moves them to their slots in the list of all
 * regions.
 */
#include "main/run/planned_pool.h"

#include "analysis/analysis_caches.h"
namespace qelt {

void place_records(std::vector<region_analysis>& out, std::span<const uint32_t> mine,
                   std::vector<region_analysis>&& made) {
  // The shorter list ends the loop, so a slot without a record stays as it was.
  for (size_t j = 0; j < mine.size() && j < made.size(); ++j) out[mine[j]] = std::move(made[j]);
}

std::vector<region_analysis> planned_records(const analysis_caches* caches,
                                             const std::shared_ptr<const func>& f,
                                             std::span<const region> regions,
                                             std::span<const uint32_t> mine, bool with_units) {
  std::vector<region_analysis> out;
  out.reserve(mine.size());
  for (uint32_t k : mine) {
    // With `mine` 2, 5, records 0 and 1 come from regions[2] and regions[5].
    out.push_back(make_region_analysis(f, regions[k], with_units));
    out.back().caches = caches;
  }
  return out;
}

}  // namespace qelt
