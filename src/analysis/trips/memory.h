// Memory in the symbolic walk: addresses as forms, stores remembered as
// cells of the state, loads answered from cells or, for memory the function
// has not written, from named memory inputs such as [rdi+0x10]:4.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "analysis/trips/walk_state.h"

namespace qelt {

struct insn;

// The form of the instruction's memory-operand address; absent with a
// segment override or when a part of it is unknown.
// With `low_half`, for a result kept at 32 bits, a register whose form holds
// for its low half only (a negative 32-bit value) counts with that form.
opt_form address_form(const walk_state& s, const insn& in, bool low_half = false);

// The slot the call into the function pushed: its return address, at the
// entry stack pointer (rsp_input). The caller's outgoing arguments start
// this far above it.
inline constexpr int64_t return_address_size = 8;

// One term over rsp_input with coefficient 1, and at most one over
// align_input with coefficient -1.
bool is_stack_address(uint32_t rsp_input, uint32_t align_input, std::span<const sym_term> terms);

opt_form load_form(walk_ctx& ctx, const walk_state& s, const opt_form& address, uint8_t width);
// `may_hit_frame`: the address is unknown but built on a frame address (a
// local array at an unknown index), so the store may hit the frame's cells.
void store_form(walk_ctx& ctx, walk_state& s, const opt_form& address, uint8_t width,
                opt_form value, bool may_hit_frame = false);

// "rdi+0x10", "2·x-y-0x8": the address with the inputs' keys or names.
std::string address_text(const walk_ctx& ctx, const sym_form& address, bool names);

// At a call, before it clobbers any register: the memory of the caller and
// of the heap may change, and so may the frame once one of its addresses
// escaped (held in any register but the stack pointer, or stored); the cells
// of such memory keep standing with unknown values. Slots below the stack
// pointer are the callee's to overwrite.
void forget_memory_at_call(const walk_ctx& ctx, walk_state& s);

}  // namespace qelt
