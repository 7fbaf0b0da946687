#include "analysis/region_comparison.h"

#include "analysis/region_analysis.h"

namespace qelt {

namespace {

std::vector<std::optional<unit_source>> heads_of(std::span<const unit_desc> d) {
  std::vector<std::optional<unit_source>> out;
  out.reserve(d.size());
  for (const unit_desc& u : d) out.push_back(u.head_source);
  return out;
}

}  // namespace

std::vector<uint64_t> unpaired_units(const region_analysis& ra,
                                     const std::vector<unit_pair>& pairs, bool side_a) {
  std::vector<bool> paired(ra.units.size(), false);
  for (const unit_pair& up : pairs) {
    const uint64_t u = side_a ? up.a : up.b;
    if (u < paired.size()) paired[u] = true;
  }
  std::vector<uint64_t> out;
  for (uint64_t u = 0; u < paired.size(); ++u)
    if (!paired[u]) out.push_back(u);
  return out;
}

region_comparison compare_regions(const region_analysis& a, const region_analysis& b,
                                  bool bytes_only) {
  region_comparison c;
  c.bytes = compare_bytes(a, b);
  if (bytes_only) return c;
  c.opcodes = opcode_deltas(a, b);
  if (a.func && b.func) {
    const std::vector<unit_desc> da = unit_descriptors(a), db = unit_descriptors(b);
    c.units = pair_units(a, b, da, db);
    c.heads_a = heads_of(da);
    c.heads_b = heads_of(db);
  }
  c.alignment = align_insns(a, b);
  return c;
}

}  // namespace qelt
