// What an instruction does, apart from how it is encoded: the legacy, VEX and
// EVEX forms and the vector widths of one operation, and the encodings of one
// instruction (short and near jumps, 8- and 32-bit immediates, reversed
// register forms), share one operation id. Register widths of general
// registers and the operand forms (register, memory, immediate, load or
// store) still tell operations apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace llvm {
class MCInstrInfo;
}

namespace qelt {

struct func;
struct insn;

// An LLVM x86 opcode name without its encoding marks: the base, without the
// vector width of a VEX or EVEX form ("Y", "Z128", "Z256", "Z") and with one
// name for a short and a near jump, and the operand form without immediate
// sizes, masking, reversed-encoding and intrinsic marks. VMOVUPSYrm gives
// VMOVUPS and rm; the VEX 'V' stays, since only the whole table tells
// whether a legacy form of the base exists.
struct opcode_parts {
  std::string base;
  std::string form;
};
opcode_parts opcode_parts_of(std::string_view opcode_name);

// Per opcode of the instruction table, the lowest opcode of the same
// operation.
std::vector<uint32_t> operation_ids(const llvm::MCInstrInfo& mii);

// The operation id of an instruction of `f`: from the instruction table of
// the function's target (built once per process), else its opcode.
uint32_t operation_of(const func& f, const insn& in);

// The family of an operation, coarser than the operation: the scalar and
// packed forms of one vector operation (ADDSS, ADDPS, ADDPD), the element
// sizes of one integer vector operation (PADDD, PADDQ) and the vector moves
// of every domain (MOVUPS, MOVDQU, VMOVDQU64, MOVSS) are one family, so that
// a loop and its vectorised or widened form share their mix. "ADDSSrm" and
// "VADDPSZrm" both give "ADD rm".
std::string operation_family(std::string_view opcode_name);

// The family id of an instruction of `f`, as operation_of.
uint32_t family_of(const func& f, const insn& in);

}  // namespace qelt
