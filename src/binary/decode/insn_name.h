// The name under which messages mention an instruction.
#pragma once

#include <string>

#include "binary/decode/func.h"

namespace qelt {

// The instruction's mnemonic, with the instruction that a prefix word stands
// before: "lock add", "rep stosb", "notrack jmp" (a lone "lock" or "rep"
// names no instruction). Instructions decoded without texts have only their
// mnemonic to give.
std::string insn_name(const insn& in);

}  // namespace qelt
