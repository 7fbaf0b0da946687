// The loop trip solver: the symbolic walk of a function, one pass per loop
// level, that gives every loop it reaches its trip record.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/trips/level_walk.h"

namespace qelt {

// Walks the level `level` (absent: the whole function) from block `start`
// with `state`. Writes the records of the loops it reaches and the reached
// blocks into ctx.trips, adds per-iteration inputs to ctx, and leaves in
// `result` the state returning to the level loop's head and its exit edges.
void solve_trips(solve_result& result, walk_ctx& ctx, std::optional<uint32_t> level,
                 uint32_t start, walk_state state);

}  // namespace qelt
