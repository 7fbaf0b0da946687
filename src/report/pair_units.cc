#include "report/pair_units.h"

#include "analysis/region_analysis.h"

namespace qelt {

opcode_hist opcode_histogram(const func&, std::span<const uint32_t>) { return {}; }

double opcode_similarity(const opcode_hist&, const opcode_hist&) { return 0; }

std::vector<unit_desc> unit_descriptors(const region_analysis&) { return {}; }

std::vector<opcode_hist> path_histograms(const func&, std::span<const path>) { return {}; }

std::vector<std::pair<uint64_t, uint64_t>> greedy_match(std::span<const pair_candidate>,
                                                        uint64_t, uint64_t) {
  return {};
}

std::vector<unit_pair> pair_units(const region_analysis&, const region_analysis&) { return {}; }

}  // namespace qelt
