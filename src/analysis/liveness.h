// Register liveness over a function's blocks, the registers it touches and
// can allocate, register pressure per instruction and results nobody reads.
#pragma once

#include <span>
#include <vector>

#include "analysis/landing_pads.h"
#include "binary/decode/func.h"

namespace qelt {

// Live-in and live-out units of every block at the fixed point of the
// backward data-flow equations. `exit_live` is, per block, what the code
// after the function needs when control leaves it at that block's end.
// `unwind` adds, after each of its calls, what the way through the call's
// landing pad needs (analysis/landing_pads.h).
struct block_liveness {
  std::vector<reg_set> live_in;
  std::vector<reg_set> live_out;
  uint32_t sweeps = 0;  // sweeps until one changed nothing
};
block_liveness solve_liveness(const func& f, const std::vector<reg_set>& exit_live,
                              std::span<const unwind_edge> unwind = {});

// The units the function's own instructions read or write: a return counts
// only what it writes, a call only what it reads beyond the argument
// registers, everything else both.
reg_set touched_registers(const func& f, const reg_model& m);

// The stack pointer, and the frame pointer while the prologue sets one up.
reg_set reserved_registers(const reg_model& m, bool frame_pointer);

// Registers available to the allocator, per class.
struct available_registers {
  uint32_t gpr = 0, vec = 0, mask = 0;
};
available_registers available_of(const func& f, const reg_model& m, const reg_set& touched,
                                 const reg_set& reserved);

// Sets every instruction's live_after and live_gpr/live_vec/live_mask from
// the blocks' live-out sets and the function's allocatable_touched, with the
// same unwind edges as solve_liveness.
void set_insn_liveness(func& f, const reg_model& m, const block_liveness& live,
                       std::span<const unwind_edge> unwind = {});

// Marks the instructions whose register results nobody reads as dead.
// Callers skip it when the control flow is approximate.
void mark_dead_results(func& f, const target& t, const reg_set& reserved);

}  // namespace qelt
