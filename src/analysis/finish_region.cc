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
  out.assign(ra.insns.size(), std::nullopt);
  for (uint32_t k = 0; k < ra.units.size(); ++k) {
    const std::vector<uint32_t>& list = ra.units[k].insns;
    for (uint32_t pos = 0; pos < list.size(); ++pos) {
      const auto at = std::lower_bound(ra.insns.begin(), ra.insns.end(), list[pos]);
      if (at == ra.insns.end() || *at != list[pos]) continue;
      std::optional<unit_place>& slot = out[size_t(at - ra.insns.begin())];
      if (!slot) slot = unit_place{k, pos};
    }
  }
  return out;
}

}  // namespace

cost_coverage coverage_of(std::span<const uint32_t> insns, std::span<const sched_info> sched) {
  cost_coverage c;
  for (uint32_t i : insns) {
    if (i >= sched.size()) continue;
    if (sched[i].measured) {
      ++c.measured;
      if (sched[i].llvm_ports) ++c.llvm_ports;
      if (sched[i].llvm_latency) ++c.llvm_latency;
    } else if (sched[i].valid)
      ++c.modelled;
  }
  return c;
}

void finish_region(region_analysis& ra) {
  const size_t units = ra.units.size();
  for (cpu_result& cr : ra.cpus) {
    if (cr.estimates.size() > units) cr.estimates.resize(units);
    while (cr.estimates.size() < units) {
      unit_estimate missing;
      missing.status = absl::InternalError("no estimate was made for this unit");
      cr.estimates.push_back(std::move(missing));
    }
    if (ra.func && cr.sched.size() < ra.func->insns.size()) {
      std::vector<sched_info> costs(cr.sched.begin(), cr.sched.end());
      costs.resize(ra.func->insns.size());
      cr.sched = std::move(costs);
    }
    cr.coverage = coverage_of(ra.insns, cr.sched);
  }
  ra.insn_units = units_of_insns(ra);
}

}  // namespace qelt
