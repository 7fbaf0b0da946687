/*
 * Builds the comparison of two regions in steps that depend on each other. The byte difference and
 * the weight need no unit pairing, so a caller can stop after them. Otherwise descriptors of both
 * sides feed the pairing, and the pairs decide which units are left over. The instruction
 * alignment comes last, and its differing steps are carried back to the pairs as counts.
 */
#include "analysis/compare/region_comparison.h"

#include <algorithm>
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
  // Absolute differences, so swapping the builds gives the same weight: 30 bytes, two spill
  // operations and one spill in loops more give 30 + 100 + 500 = 630.
  double key = std::fabs(double(b.bytes) - double(a.bytes));
  key += 50 * std::fabs(spill_ops(b) - spill_ops(a));
  key += 500 * std::fabs(double(b.spill_in_loops) - double(a.spill_in_loops));
  key += 20 * std::fabs(double(b.warnings) - double(a.warnings));
  return key;
}

namespace {

// The units of a region that no unit pair holds, ascending; `side_a` picks
// the A side of the pairs.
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

}  // namespace

void count_unit_changes(const region_analysis& a, const region_analysis& b,
                        region_comparison& c) {
  // Without an alignment or either function, each pair keeps the insns_differ it came with.
  if (!c.alignment || !a.func || !b.func) return;
  // Per instruction of each function, whether it changed.
  std::vector<bool> changed_a(a.func->insns.size()), changed_b(b.func->insns.size());
  const std::vector<align_op>& steps = *c.alignment;
  for (size_t k = 0; k < steps.size(); ++k) {
    const align_op& s = steps[k];
    // A step marked '=' still counts when its two instructions were found to be different code.
    const bool differs = s.op != '=' || (k < c.aligned_differs.size() && c.aligned_differs[k]);
    if (!differs) continue;
    // A step holds a position in the region's list; the marks use the function's instruction index
    // found there, as the units' lists do.
    if (s.a && *s.a >= 0 && size_t(*s.a) < a.insns.size() && a.insns[*s.a] < changed_a.size())
      changed_a[a.insns[*s.a]] = true;
    if (s.b && *s.b >= 0 && size_t(*s.b) < b.insns.size() && b.insns[*s.b] < changed_b.size())
      changed_b[b.insns[*s.b]] = true;
  }
  auto count = [](const std::vector<bool>& changed, const unit& u) {
    uint32_t n = 0;
    for (uint32_t i : u.insns) n += i < changed.size() && changed[i];
    return n;
  };
  for (unit_pair& up : c.units)
    if (up.a < a.units.size() && up.b < b.units.size())
      up.insns_differ = std::max(count(changed_a, a.units[up.a]), count(changed_b, b.units[up.b]));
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
  // Needs the pairs made above; if either function is absent there are none, and every unit is
  // listed as left over.
  c.units_only_a = unpaired_units(a, c.units, true);
  c.units_only_b = unpaired_units(b, c.units, false);
  c.alignment = align_insns(a, b);
  if (c.alignment) c.aligned_differs = aligned_code_differs(a, b, *c.alignment);
  count_unit_changes(a, b, c);
  return c;
}

}  // namespace qelt
