/*
 * Completes a region_analysis in place so that its lists line up with its units and instructions,
 * then derives the counters shown for it. finish_region evens out each CPU result before computing
 * coverage from it, and maps instructions to units once for the whole record. fill_summaries reads
 * the costs and findings of the first CPU result, so it has to run after those are filled in.
 */
#include "analysis/finish_region.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "analysis/region_analysis.h"

namespace qelt {

namespace {

// Per instruction of the region, the first unit in unit order whose list
// holds it and its position there; empty without units.
std::vector<std::optional<unit_place>> units_of_insns(const region_analysis& ra) {
  std::vector<std::optional<unit_place>> out;
  if (ra.units.empty()) return out;
  // Slots follow positions in ra.insns, not function indices; an instruction that no unit holds
  // keeps nullopt.
  out.assign(ra.insns.size(), std::nullopt);
  for (uint32_t k = 0; k < ra.units.size(); ++k) {
    const std::vector<uint32_t>& list = ra.units[k].insns;
    for (uint32_t pos = 0; pos < list.size(); ++pos) {
      // The binary search needs ra.insns in ascending order. With insns {10, 11, 14}, 14 lands in
      // slot 2, while 12 also stops at 14, differs from it and is skipped.
      const auto at = std::lower_bound(ra.insns.begin(), ra.insns.end(), list[pos]);
      if (at == ra.insns.end() || *at != list[pos]) continue;
      std::optional<unit_place>& slot = out[size_t(at - ra.insns.begin())];
      // Units are visited in ascending order, so keeping a filled slot makes the lowest unit win.
      if (!slot) slot = unit_place{k, pos};
    }
  }
  return out;
}

// How the costs of `insns` (indices into the function) were found in
// `sched`; indices beyond it count as neither.
cost_coverage coverage_of(std::span<const uint32_t> insns, std::span<const sched_info> sched) {
  cost_coverage c;
  for (uint32_t i : insns) {
    if (i >= sched.size()) continue;
    // Measured takes precedence over valid, and the three inner counters are subsets of
    // `measured`, not further categories. An entry that is neither measured nor valid is not
    // counted.
    if (sched[i].measured) {
      ++c.measured;
      if (sched[i].llvm_ports) ++c.llvm_ports;
      if (sched[i].llvm_latency) ++c.llvm_latency;
      if (sched[i].borrowed) ++c.borrowed;
    } else if (sched[i].valid)
      ++c.modelled;
  }
  return c;
}

}  // namespace

void finish_region(region_analysis& ra) {
  const size_t units = ra.units.size();
  for (cpu_result& cr : ra.cpus) {
    // Surplus estimates are cut and missing ones appended, so estimates[k] exists for every unit
    // k.
    if (cr.estimates.size() > units) cr.estimates.resize(units);
    while (cr.estimates.size() < units) {
      unit_estimate missing;
      missing.status = absl::InternalError("no estimate was made for this unit");
      cr.estimates.push_back(std::move(missing));
    }
    // sched is indexed by function instruction, so its length is matched to the function and not
    // to the region.
    if (ra.func && cr.sched.size() < ra.func->insns.size()) {
      std::vector<sched_info> costs(cr.sched.begin(), cr.sched.end());
      costs.resize(ra.func->insns.size());
      cr.sched = std::move(costs);
    }
    cr.coverage = coverage_of(ra.insns, cr.sched);
  }
  ra.insn_units = units_of_insns(ra);
}

namespace {

// The counters of a region record; `loops_in` and `cycles_in` get, per loop
// and irreducible cycle of the function, whether it lies wholly inside.
region_summary summarise_region(const region_analysis& ra, std::vector<bool>& loops_in,
                                std::vector<bool>& cycles_in) {
  // Cleared before the early return, so a record without a function keeps no flags from an earlier
  // call.
  loops_in.clear();
  cycles_in.clear();
  if (!ra.func) return {};
  const func& f = *ra.func;
  region_summary s = insn_stats(f, ra.insns);
  for (const loop& l : f.loops) {
    // One flag is pushed per loop, inside or not, so that loops_in[k] describes f.loops[k].
    loops_in.push_back(insns_within(l.insns, ra.insns));
    if (loops_in.back()) ++s.loops;
  }
  for (const irreducible_cycle& c : f.irreducible) {
    cycles_in.push_back(insns_within(c.insns, ra.insns));
    if (cycles_in.back()) ++s.irreducible;
  }
  s.frame_bytes = f.frame_size;
  if (ra.cpus.empty()) return s;
  const cpu_result& first = ra.cpus.front();
  // Only positive uops are added, which keeps a negative value from wrapping in the unsigned sum.
  for (uint32_t i : ra.insns)
    if (i < first.sched.size() && first.sched[i].uops > 0)
      s.uops += static_cast<uint32_t>(first.sched[i].uops);
  for (const finding& fd : first.findings) {
    if (fd.severity == severity::info)
      ++s.infos;
    else
      ++s.warnings;
  }
  return s;
}

}  // namespace

void fill_summaries(region_analysis& ra) {
  ra.summary = summarise_region(ra, ra.loops_in_region, ra.cycles_in_region);
  ra.loop_summaries.clear();
  if (!ra.func) return;
  const func& f = *ra.func;
  if (f.loops.empty()) return;
  // Built once and shared by all the insn_stats calls below.
  const insn_entries entries = index_insn_entries(f);
  ra.loop_summaries.reserve(f.loops.size());
  // Every loop of the function gets an entry, even one outside the region, so indices match
  // f.loops.
  for (const loop& l : f.loops) ra.loop_summaries.push_back(insn_stats(f, l.insns, &entries));
}

}  // namespace qelt
