// The facts every analysis reads from a decoded instruction: flags, register
// units read and written, the memory operand, the register a move carries,
// the register a scalar operation merges into, vector width, direct branch
// target and lowering class.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "binary/decode/func.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"

namespace qelt {

struct target;

// Completes `i` from its decoded instruction `mi` (which becomes its `inst`),
// its `address` and `length`, its encoded
// `bytes` and the access size of its Intel text (`mem_size_from_text`, which
// the opcode decides, so decoding takes it from the first text it printed of
// the opcode or of the shape). Expects a fresh insn (flags 0,
// copy_source and merge_dest -1, empty register sets). Keeps no state;
// thread-safe.
void insn_facts(const target& t, insn& i, const llvm::MCInst& mi, llvm::ArrayRef<uint8_t> bytes,
                uint8_t text_access_size);

// Bytes accessed by the memory operand of an Intel text, from its size
// phrase ("zmmword ptr" 64 ... "byte ptr" 1); 0 when it has none.
uint8_t mem_size_from_text(std::string_view text);

// LLVM's name of the instruction's opcode (such as "ADD32rr"); empty for an
// undecodable byte or an opcode outside the instruction table.
llvm::StringRef opcode_name(const target& t, const insn& i);

// An opcode name of an instruction that stops execution where it stands
// (TRAP, UD1, UD2, INT3, HLT): what insn_flag::trap marks.
bool is_trap_name(llvm::StringRef name);

// The condition code of a conditional jump (LLVM's X86 numbering, 0-15), or
// nullopt for any other instruction or a form that carries none.
std::optional<unsigned> jump_condition(const target& t, const insn& i);

}  // namespace qelt
