// Trip counts of a loop's exits: from the step and the entry value of each
// per-iteration variable and the branch condition of each exit edge, the
// least and the most runs of the body when the loop leaves by that edge.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/trips/level_walk.h"

namespace qelt {

// The constant step of one per-iteration variable and its entry value.
struct loop_step {
  rational step_lo;
  rational step_hi;
  opt_form entry;
  uint32_t entry_origin = 0;  // where an unknown entry was lost (walk_state::origin)
};

// The value a loop variable has when the loop leaves by an exit that tests
// it: its input and its form over the loop's entry values.
struct exit_value {
  uint32_t input = 0;
  sym_form value;
};

struct exit_trip {
  sym_form least;
  sym_form most;
  // The one variable of the loop that the exit tests, as the exit leaves
  // it: the test failed on the run before, so the tested value lies within
  // one step past the bound (n in [0, 15] after while (n >= 16) n -= 16).
  std::optional<exit_value> leaves{};
  // Where the first tested value names residues: the least and most runs
  // over them, which the loop's values on the way out keep (a remainder's
  // runs and what the vector loop before it left add up again).
  std::optional<std::pair<sym_form, sym_form>> runs{};
};

using step_map = absl::flat_hash_map<uint32_t, loop_step>;
using var_map = absl::flat_hash_map<uint32_t, opt_form>;

// Reason codes, indices into unknown_reason; a running code only grows.
enum : unsigned {
  reason_loaded_data = 0,
  reason_non_constant_step = 1,
  reason_moves_away = 2,
  reason_unknown_start = 3,
  reason_wraps = 4,
  reason_unordered = 5,
};

// What stopped the count of an exit that raised no reason code: the
// instruction (index + 1) that made its tested value or its flags unknown,
// or that its tested value does not change in the loop.
// An origin beyond every instruction: the tested value was loaded.
constexpr uint32_t loaded_origin = (uint32_t{1} << 31) - 1;

struct exit_stop {
  uint32_t origin = 0;
  bool invariant = false;
  // It tests a range read from a byte or word of a register the loop writes.
  bool partial = false;
  // Where the unknown start of the first counter without one was lost.
  uint32_t start_origin = 0;
};

// One optional trip per exit edge of r, in order; `reason` is raised to the
// highest reason code met, and `stop` (when given) tells of the first exit
// that stopped without one.
std::vector<std::optional<exit_trip>> exit_trips(const solve_result& r, const walk_ctx& ctx,
                                                 uint32_t l, const step_map& steps,
                                                 unsigned& reason, exit_stop* stop = nullptr);

// Where t leaves its tested variable within one whole step g = |s| (a
// power of two) and the variable steps by exactly s: the value it leaves
// with is its entry's residue modulo g above the bottom of that step, and
// t's runs follow exactly (after while (e - p >= 4) p += 4, e - p is the
// residue of the entry e - p modulo 4, and p lies that far below e).
void name_left_residue(walk_ctx& ctx, exit_trip& t, const step_map& steps);

// x with every per-iteration input of loop l replaced by its value in
// `values`; absent when one of them has no value there.
opt_form substitute_loop_vars(const walk_ctx& ctx, const opt_form& x, uint32_t l,
                              const var_map& values);

}  // namespace qelt
