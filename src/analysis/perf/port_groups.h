// How one instruction loads the execution ports (groups of allowed ports and
// the micro-operations that may go to any of them), and the busiest set of
// ports over the groups of a path.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/perf/port_model.h"
#include "binary/decode/func.h"
#include "binary/machine/target.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

struct port_group {
  uint64_t allowed = 0;  // port bits of the port model
  double uops = 0;       // micro-operations (or cycles of occupancy)
};

using port_groups = llvm::SmallVector<port_group, 4>;

struct port_pressure {
  double bound = 0;          // cycles per iteration on the busiest set
  uint64_t busiest = 0;      // its port mask; 0 none
  std::vector<double> loads;  // per port bit
  size_t candidates = 0;      // the most candidate sets one pass examined
};

// An integer division (DIV or IDIV of any width), which the one integer
// divider serves.
bool is_integer_division(const target& t, const insn& x);

// Whether a measured throughput tells of the pipeline rather than of the
// measuring loop: not for jumps, calls and returns (a return that
// mispredicts in the measurement) nor rep-prefixed string instructions
// (their cost follows rcx).
bool throughput_is_pipeline(const target& t, const insn& x);

// Appends the port groups of instruction `x` with cost `s` to `out`. A
// measured throughput that none of its groups reaches is carried on its
// narrowest group (jumps, calls, returns and rep-prefixed string
// instructions aside), so that instructions sharing it add their throughputs.
// Groups that come from LLVM's class for a measured form never need more
// than its measured throughput for the form alone: they are scaled down to
// it, and take no floor (the unit the throughput holds is unknown).
// On a model that takes only the CPU's own terms (port_model::
// own_terms_only), an instruction gets the groups of its own measured port
// terms and nothing else: LLVM's class, and a borrowed table's row, count
// the units of the model's core, so what they would put on the ports is
// bounded by each form's measured throughput alone (the estimate's per-form
// floor), never summed with other forms.
void insn_port_groups(const port_model& pm, const target& t, const insn& x, const sched_info& s,
                      port_groups& out);

// The busiest candidate set of ports and the load spread over all ports.
// The candidates are the groups' masks closed under union of overlapping
// masks, bounded by the closure of the model's own resource masks.
port_pressure port_bound(const port_model& pm, const port_groups& groups);
// The same into `out`, whose list keeps its room: for a caller that bounds
// path after path.
void port_bound(const port_model& pm, const port_groups& groups, port_pressure& out);

}  // namespace qelt
