// Reverse post-order, dominators and natural loops of a function's blocks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "binary/decode/func.h"

namespace qelt {

// Marks "no number" / "undefined" in the working arrays below.
inline constexpr uint32_t no_index = UINT32_MAX;

// The control-flow structure of a block graph, before it is tied to the
// function's instructions.
struct block_structure {
  // Per block: position in reverse post-order, or n + b when never reached.
  std::vector<uint32_t> block_order;
  // Per block: reverse-post-order number (virtual root 0, reached blocks
  // from 1), no_index when never reached.
  std::vector<uint32_t> rpo;
  // Per block plus the virtual root at index n: immediate dominator (n for
  // the virtual root), no_index when undefined.
  std::vector<uint32_t> idom;
  // Loops in ascending head order with head, blocks, insns (from the
  // blocks' instruction ranges), parent, depth and innermost; lo and hi
  // are left for the caller.
  std::vector<loop> loops;
  // Cycles that are no natural loop, by their lowest block, with blocks,
  // entries and insns.
  std::vector<irreducible_cycle> irreducible;
};

// Analyses a non-empty block graph. `no_walk_start[b]` set means block b
// (padding or traps only) never starts a walk of its own.
block_structure analyse_structure(std::span<const block> blocks,
                                  std::span<const uint8_t> no_walk_start);

// Fills `f`'s block_order, loops, irreducible cycles and every instruction's
// innermost_loop from its blocks (at least one).
void find_loops(func& f);

}  // namespace qelt
