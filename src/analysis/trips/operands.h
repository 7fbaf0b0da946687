// Operands of one instruction as the symbolic walk sees them: the plain
// operands (everything but the five parts of the memory reference), the
// destination, the memory operand, the operation width, and the register
// width rules (a 4-byte write clears the upper half, 1- and 2-byte writes
// merge, AH..DH are the second byte of their unit).
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/trips/walk_state.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"

namespace llvm {
class MCInstrDesc;
class MCOperand;
}  // namespace llvm

namespace qelt {

struct insn;
struct target;

// What apply_insn derives once per instruction.
struct insn_view {
  walk_ctx* ctx = nullptr;
  walk_state* state = nullptr;
  const insn* in = nullptr;
  const llvm::MCInstrDesc* desc = nullptr;
  llvm::StringRef name;                  // LLVM opcode name, "MOV64rm"
  llvm::SmallVector<unsigned, 6> plain;  // MCInst operand indices
  unsigned defs = 0;                     // explicit defs
  bool memory = false;                   // a memory operand is used
  unsigned memory_pos = 0;
  uint8_t op_width = 8;
  bool accumulator = false;  // one immediate operand; the register is implicit
};

insn_view make_insn_view(walk_ctx& ctx, walk_state& s, const insn& in);

// The value of LLVM register r read as a register operand.
opt_form read_register(walk_ctx& ctx, const walk_state& s, unsigned r);

// Writes LLVM register r under the write width rules; r = 0, registers
// without a unit and the flags register are ignored.
void write_register(walk_ctx& ctx, walk_state& s, unsigned r, opt_form v);

// Whether r is AH, BH, CH or DH.
bool is_high_byte(const target& t, unsigned r);

opt_form read_plain_operand(const insn_view& v, unsigned i);
unsigned plain_count(const insn_view& v);
std::optional<llvm::MCOperand> plain_operand(const insn_view& v, unsigned i);
opt_form load_memory_operand(insn_view& v);
void store_memory_operand(insn_view& v, opt_form value);
void write_dest_register(insn_view& v, opt_form value);
void write_dest(insn_view& v, opt_form value);
std::optional<bool> condition_of(const insn_view& v);

}  // namespace qelt
