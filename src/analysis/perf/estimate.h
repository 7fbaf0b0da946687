// The static bounds of every path of one estimate unit on one CPU: latency
// (the loop-carried recurrence, or a region's critical path), ports (the
// busiest set of execution ports) and dispatch (fused-domain micro-operations
// over the dispatch width), with the limiter among them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "analysis/cpu_result.h"
#include "analysis/perf/port_model.h"
#include "analysis/units.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"

namespace qelt {

// FailedPrecondition "no scheduling model for NAME" in the status when the
// CPU has no scheduling model; the paths then keep only their chains.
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

// A jump, call or return measured in a loop of its own pays there for what
// that loop did to it (a return without its call mispredicts every time,
// which a return stack spares real code): the bounds take the least of the
// measured figures and LLVM's class. That cost, when it is below the
// measured `s` in its uops, latency or throughput; nullopt for any other
// instruction.
std::optional<sched_info> transfer_cost_in_bounds(const cpu_model& cpu, const insn& x,
                                                  const sched_info& s);

}  // namespace qelt
