// The calls of a function that unwind to a landing pad: when what they call
// throws, control goes on at the pad (a destructor's call, then
// _Unwind_Resume) instead of after the call. No branch leads there, so
// without these edges the values that only the pad reads (a pointer kept in
// a callee-saved register to be deleted on unwinding) look dead, and the pad
// looks unreached.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "binary/decode/func.h"

namespace qelt {

struct binary_caches;

struct unwind_edge {
  uint32_t call = 0;  // instruction index of the call
  // The block that begins at the pad; none when the pad lies outside the
  // function (its .cold part) or inside one of its blocks.
  std::optional<uint32_t> pad;
};

// The unwind edges of `f`'s calls, in instruction order, from the call-site
// tables of the binary's exception data (binary/object/eh_tables.h); `f`'s
// blocks are built. `caches` are those of `f`'s binary.
std::vector<unwind_edge> unwind_edges(const binary_caches& caches, const func& f);

// What the way through the pad of `e` needs live after its call: the pad
// block's live-in set, or, for a pad outside the function, every callee-saved
// register. Only callee-saved registers survive a throw: the others are
// whatever the callee left, or the unwinder's exception values.
reg_set unwind_live(const unwind_edge& e, const std::vector<reg_set>& live_in, const reg_model& m);

}  // namespace qelt
