// The abstract x86-64 semantics of the trip walk: one decoded instruction
// applied to a walk state. Instructions are recognised by the opcode stem of
// their LLVM name, so one rule covers every width and operand form of a
// mnemonic; instructions without a rule make what they define unknown.
#pragma once

#include <string_view>

#include "analysis/trips/walk_state.h"

namespace qelt {

struct insn;

// The leading run of A..Z of an LLVM opcode name: "MOV" for MOV64rm.
std::string_view opcode_stem(std::string_view name);

// Changes the state in place; may add inputs to the context (named memory
// inputs, "rsp.align"). Branches are left to the caller.
void apply_insn(walk_ctx& ctx, walk_state& s, const insn& in);

}  // namespace qelt
