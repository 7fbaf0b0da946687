// The name under which messages mention an instruction.
#pragma once

#include <string>
#include <string_view>

#include "binary/decode/func.h"

namespace qelt {

// The instruction's mnemonic, with the instruction that a prefix word stands
// before: "lock add", "rep stosb", "notrack jmp" (a lone "lock" or "rep"
// names no instruction). Decoded without texts, an instruction printed with a
// prefix word still keeps its text (decode_func), so its name is the same.
std::string insn_name(const insn& in);

// Whether `word` is one that the printers write before the mnemonic of the
// instruction it modifies ("lock", "rep", "notrack", "data16", ...).
bool is_prefix_word(std::string_view word);

}  // namespace qelt
