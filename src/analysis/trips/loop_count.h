// What a loop's walk gives once its body has been walked, in steps that
// change nothing but what they return: the steps of its variables, the count
// chosen among its exits' trips, the record that count makes, and the state
// each exit carries out of the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/trips/exit_trips.h"
#include "analysis/trips/level_walk.h"

namespace qelt {

// One value a loop changes, replaced in its body by a per-iteration input:
// a register unit, or the memory cell of `width` bytes at `address`.
struct loop_variable {
  uint16_t unit = 0;
  bool is_register = false;
  opt_form address;
  uint8_t width = 0;
  uint32_t input = 0;
  opt_form entry;  // its value when the loop is entered
  uint32_t entry_origin = 0;  // where an unknown entry was lost (walk_state::origin)
};

// The variable's value in state s; absent when s does not know it.
opt_form var_value(const loop_variable& v, const walk_state& s);

// The steps of the variables that the state returning to the head, `back`,
// moves by a constant: those it holds as their own input plus a constant
// range.
step_map loop_steps(std::span<const loop_variable> vars, const walk_state& back);

// Whether a < b (or a <= b) is decided for large inputs: the difference has
// a decided negative sign, or no terms and an upper end below (or at) zero.
// Unlike compare_forms, overlapping constant intervals decide nothing.
bool surely_below(const walk_ctx& ctx, const sym_form& a, const sym_form& b, bool or_equal);

// Whether f has a term over a per-iteration input of loop l.
bool mentions_loop(const walk_ctx& ctx, const sym_form& f, uint32_t l);

// The count chosen among a loop's exit trips (one per exit edge, absent for
// an exit without one). The loop leaves by whichever exit fires first, so
// its most is the least of the exits' mosts, and its least the least of
// their leasts.
struct count_choice {
  std::optional<size_t> least, most;  // positions in the exit trips; both or neither
  // A constant lower bound (1) for when the chosen least is not surely at
  // most every other exit's.
  std::optional<sym_form> least_bound;
  bool early = false;  // some exit has no count: the loop may leave on any run
};

// The comparisons it makes note their orders between inputs in ctx.log.
count_choice choose_count(const walk_ctx& ctx, std::span<const std::optional<exit_trip>> trips);

// Whether the chosen counts name values of an enclosing loop's iterations.
bool count_varies(const walk_ctx& ctx, std::span<const std::optional<exit_trip>> trips,
                  const count_choice& c);

// The record of a loop with a count: `least` and `most` as its exits gave
// them, whether an exit has none, and a constant lower bound when the least
// exit is not surely the first. `inputs` tells which inputs are parameters
// of 1 or 2 bytes.
loop_trip counted_trip(const sym_form& least, const sym_form& most, bool early,
                       const std::optional<sym_form>& least_bound, std::span<const sym_input> inputs = {});

// How the walk of a loop's body ended, as its record needs it.
struct loop_walk_end {
  uint32_t loop = 0;
  bool back_edge = false;  // some path returned to the head
  bool exits = false;      // some path left the loop
  unsigned reason = reason_loaded_data;  // the highest reason code its exits raised
  exit_stop stop;          // what stopped the first exit that raised none
};

// The record of a loop (its orders not yet named) from its exit trips and
// the count chosen among them. A body that never returns to its head runs
// once.
loop_trip loop_record(const walk_ctx& ctx, const loop_walk_end& end,
                      std::span<const std::optional<exit_trip>> trips, const count_choice& c);

// What the loop's variables are known to be when it leaves by an exit whose
// trip is `t` (absent: none): without a back edge their entry values; with
// a count whose least and most differ in their constants only, each
// variable of a constant step its entry plus that step on every run but the
// last; the variable the exit tests, where the exit leaves it; and each
// other variable of a constant step as far from its entry as that one.
var_map exit_values(std::span<const loop_variable> vars, bool back_edge,
                    const std::optional<exit_trip>& t, const step_map& steps);

// The state an exit of loop l carries on: `out` with the loop's
// per-iteration inputs replaced by `values` (unknown where one has none),
// the flags unknown, and the orders the count's choice took among its
// value orders (`decided_large`: whether that choice took the large-input
// view).
walk_state exit_state(const walk_ctx& ctx, uint32_t l, walk_state out, const var_map& values,
                      std::span<const input_order> decided, bool decided_large = false);

}  // namespace qelt
