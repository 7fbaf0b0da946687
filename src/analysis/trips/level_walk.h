// One level of the trip walk (the whole function, or the body of one loop)
// and how states travel along its edges: into a block of the level, back to
// the level loop's head, or out of the loop as an exit edge with the
// orderings of the tested value under which that edge is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/trips/walk_state.h"

namespace qelt {

// Orderings of the tested value d: less (d < 0), equal, greater.
namespace ordering {
inline constexpr uint8_t less = 1;
inline constexpr uint8_t equal = 2;
inline constexpr uint8_t greater = 4;
inline constexpr uint8_t all = 7;
}  // namespace ordering

struct exit_edge {
  uint32_t exit_block = 0;
  walk_state exit_state;
  // Under which orderings this edge is followed; absent when the branch
  // condition cannot be read. An empty set is present: never followed.
  std::optional<uint8_t> exit_when;
};

// What the walk of one loop level hands back to the level above.
struct solve_result {
  std::optional<walk_state> back_edge;  // the join of all states returning to the head
  std::vector<exit_edge> exits;         // in propagation order
};

// The innermost loop holding block b: that of its first instruction, or for
// an empty block the deepest loop whose block list holds it.
std::optional<uint32_t> block_loop(const func& f, uint32_t b);

// Whether block b is walked at this level: it lies directly in the level
// loop (absent: the function), or it is the head of a loop nested directly
// in it.
bool at_level(const func& f, std::optional<uint32_t> level, uint32_t b);

// exit_when of an edge leaving after a conditional jump with condition code
// cond, its taken (true) or fall-through edge.
std::optional<uint8_t> exit_orderings(const flags_record& flags, std::optional<unsigned> cond,
                                      bool taken);

// The walk of one level, as the edge operations need it.
struct level_walk {
  walk_ctx* ctx = nullptr;
  std::optional<uint32_t> level;
  solve_result* result = nullptr;
  absl::flat_hash_map<uint32_t, walk_state> block_states;
};

// Carries a state along one edge to `to_block`.
void propagate_state(level_walk& walk, uint32_t to_block, const walk_state& state,
                     std::optional<unsigned> cond, bool taken);

}  // namespace qelt
