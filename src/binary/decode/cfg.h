// Control-flow records of a decoded function: its basic blocks, its natural
// loops and the cycles that are no loop. All are addressed by 32-bit indices
// into the function's vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "llvm/ADT/SmallVector.h"

namespace qelt {

// One basic block: a run of instructions entered only at `first` and left
// only after `last`.
struct block {
  uint32_t first = 0;  // index of the first instruction
  uint32_t last = 0;   // index of the last instruction (inclusive)
  // Successor and predecessor block indices, ascending, each at most once.
  llvm::SmallVector<uint32_t, 2> succs;
  llvm::SmallVector<uint32_t, 2> preds;
  // The block at the target of the direct branch that ends this block.
  std::optional<uint32_t> taken;
  // The next block (index + 1), when control can run on into it.
  std::optional<uint32_t> fallthrough;
};

// One natural loop: every back edge into `head` merged into one body.
struct loop {
  uint32_t head = 0;              // head block, the target of the back edges
  std::vector<uint32_t> blocks;   // block indices, ascending, with `head`
  std::vector<uint32_t> insns;    // instruction indices, ascending
  std::optional<uint32_t> parent; // smallest enclosing loop, if any
  uint32_t depth = 1;             // 1 for an outermost loop
  bool innermost = true;          // no loop has this one as parent
  uint64_t lo = 0;                // lowest instruction address in the loop
  uint64_t hi = 0;                // end of the highest instruction
};

// A cycle that is no natural loop: a strongly connected set of blocks that
// stays cyclic once every back edge is removed, because control enters it
// at more than one block (a remainder loop entered at its top and, past its
// first instructions, from a vector loop's exit). No block of it dominates
// the others, so it yields no loop and no estimate unit, yet its code
// repeats.
struct irreducible_cycle {
  std::vector<uint32_t> blocks;   // block indices, ascending
  std::vector<uint32_t> entries;  // blocks entered from outside the cycle, ascending
  std::vector<uint32_t> insns;    // instruction indices, ascending
};

}  // namespace qelt
