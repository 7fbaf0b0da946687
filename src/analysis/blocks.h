// Basic blocks of a decoded function and the control-flow graph over them.
#pragma once

#include <span>
#include <vector>

#include "analysis/landing_pads.h"
#include "binary/decode/func.h"

namespace qelt {

// Cuts `f`'s instructions (at least one) into blocks, links them, sets
// every instruction's `block` and marks the function approximate when an
// indirect jump ends a block. Returns, per block, the units that code after
// the function needs when control leaves it through the branch ending that
// block: `leave_live` for a branch out of the function, empty otherwise.
std::vector<reg_set> build_blocks(func& f, const reg_set& leave_live);

// The same, with `leave_live` = callee-saved ∪ entry-live units of the
// function's target.
std::vector<reg_set> build_blocks(func& f);

// Sets the unreached flag of every instruction of `f` (blocks built) that no
// path from the entry reaches, along the blocks' edges and the calls' unwind
// edges. Where the targets of its jumps are not all known (an indirect jump),
// or no function symbol starts at the function's first address (an address
// range that may hold several functions), a block that nothing leads to may
// be entered all the same, and counts as reached.
void mark_unreached(func& f, std::span<const unwind_edge> unwind);

}  // namespace qelt
