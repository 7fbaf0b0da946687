// The context of a symbolic walk as the trip tests set it up by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "analysis/trips/walk_ctx.h"

namespace qelt::test {

// A trip input named by its key (its display name too), in order class
// `order_class` at position `order_pos`.
sym_input named_input(std::string key, int32_t order_class = 0, int32_t order_pos = 0);

// A per-iteration input of loop `loop`, at position `order_pos` of the
// per-iteration inputs.
sym_input loop_input(uint32_t loop, int32_t order_pos = 0);

// A walk context on target `t` (its register model) for function `f` (its
// trip record), either of them null when the test needs none, with `inputs`
// added in order: the k-th has id k.
walk_ctx walk_context(const target* t, func* f, std::initializer_list<sym_input> inputs = {});

}  // namespace qelt::test
