// Basic blocks of a decoded function and the control-flow graph over them.
#pragma once

#include <vector>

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

}  // namespace qelt
