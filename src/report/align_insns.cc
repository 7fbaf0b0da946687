/*
 * Answers each comparison of two regions with an empty result, without reading either region: no
 * alignment, a default byte_diff and no opcode changes.
 */
#include "report/align_insns.h"

#include "analysis/region_analysis.h"

namespace qelt {

std::optional<std::vector<align_op>> align_insns(const region_analysis&,
                                                 const region_analysis&) {
  return std::nullopt;
}

byte_diff compare_bytes(const region_analysis&, const region_analysis&) { return {}; }

std::vector<opcode_delta> opcode_deltas(const region_analysis&, const region_analysis&) {
  return {};
}

}  // namespace qelt
