// The static bounds of every path of one estimate unit on one CPU: latency
// (the loop-carried recurrence, or a region's critical path), ports (the
// busiest set of execution ports) and dispatch (fused-domain micro-operations
// over the dispatch width), with the limiter among them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/perf/form_costs.h"
#include "analysis/perf/port_model.h"
#include "analysis/units.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"

namespace qelt {

// FailedPrecondition "no scheduling model for NAME" in the status when the
// CPU has no scheduling model; the paths then keep only their chains.
// The estimate on the cache's CPU: the paths add up the form costs of their
// instructions, which the cache holds for every estimate of the run.
unit_estimate estimate(const func& f, const unit& u, std::span<const sched_info> sched,
                       const form_cost_cache& cache);
// The estimates of one unit on the CPU of each cache, `sched[c]` the
// function's costs on that of `caches[c]`: each the same as its own
// estimate, the part of every path's dependency graph that no CPU changes
// built once for all of them.
std::vector<unit_estimate> estimate(const func& f, const unit& u,
                                    std::span<const std::span<const sched_info>> sched,
                                    std::span<const form_cost_cache* const> caches);
// The same with a cache of its own.
unit_estimate estimate(const func& f, const unit& u, const cpu_model& cpu, const port_model& pm,
                       std::span<const sched_info> sched);

// The largest of the three bounds (a negative latency counts as 0) and the
// limiter that names it; ties go to latency, then ports, then dispatch.
struct bound_choice {
  double bound = 0;
  ::qelt::limiter limiter = limiter::none;
};
bound_choice choose_bound(double latency, double ports, double dispatch);

// Whether instruction i is a conditional jump that fuses with i - 1.
bool macro_fuses(const func& f, const cpu_model& cpu, uint32_t i);

}  // namespace qelt
