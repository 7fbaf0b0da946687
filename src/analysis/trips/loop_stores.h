// What the stores of a loop and of the loops nested in it may do to the
// memory its entry state knows, read off the walk plan before the loop's
// body is walked: which fixed slots become variables of the loop, which
// remembered cells it rewrites in part, and whether memory outside the
// frame or the frame itself may change in ways the walk does not follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/trips/level_walk.h"

namespace qelt {

// A fixed address the loop stores to, with the width of the first store
// there: a variable of the loop.
struct store_slot {
  sym_form address;
  uint8_t width = 0;
};

struct loop_stores {
  // One per address, in the order met: the loop's own stores first, then
  // those of the nested loops by the registers they store through.
  std::vector<store_slot> slots;
  // Positions of the entry state's cells that a nested loop rewrites in part
  // (not at the same offset and width): unknown in the loop.
  std::vector<size_t> partly;
  // Memory but the frame may change: a call, a store through an address the
  // loop moves, of no known form, or through a pointer in a nested loop.
  bool broad = false;
  // The frame's cells may change: a store to a frame address of no exact
  // offset, or a call once a frame address may reach it.
  bool frame = false;
};

// The stores of loop l as its entry state E sees them.
loop_stores classify_loop_stores(const walk_ctx& ctx, const walk_plan& plan, uint32_t l,
                                 const walk_state& E);

}  // namespace qelt
