#include "analysis/compare/region_comparison.h"

#include <cmath>

#include "analysis/region_analysis.h"

namespace qelt {

namespace {

std::vector<std::optional<unit_source>> heads_of(std::span<const unit_desc> d) {
  std::vector<std::optional<unit_source>> out;
  out.reserve(d.size());
  for (const unit_desc& u : d) out.push_back(u.head_source);
  return out;
}

double spill_ops(const region_summary& s) {
  return double(s.spill_stores) + double(s.spill_reloads) + double(s.spill_folded);
}

}  // namespace

double change_weight(const region_summary& a, const region_summary& b) {
  double key = std::fabs(double(b.bytes) - double(a.bytes));
  key += 50 * std::fabs(spill_ops(b) - spill_ops(a));
  key += 500 * std::fabs(double(b.spill_in_loops) - double(a.spill_in_loops));
  key += 20 * std::fabs(double(b.warnings) - double(a.warnings));
  return key;
}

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
  c.weight = change_weight(a.summary, b.summary);
  if (bytes_only) return c;
  c.opcodes = opcode_deltas(a, b);
  if (a.func && b.func) {
    const std::vector<unit_desc> da = unit_descriptors(a), db = unit_descriptors(b);
    c.units = pair_units(a, b, da, db);
    c.heads_a = heads_of(da);
    c.heads_b = heads_of(db);
  }
  c.units_only_a = unpaired_units(a, c.units, true);
  c.units_only_b = unpaired_units(b, c.units, false);
  c.alignment = align_insns(a, b);
  return c;
}

}  // namespace qelt
