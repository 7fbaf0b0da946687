// The shape of a decoded instruction: what of it decides how the printers
// spell it, apart from the spelling of its register names and numbers. Two
// instructions of one shape print the same mnemonic, the same memory-size
// words and the same operand layout, so that everything derived from the
// printed text alone (the mnemonic, the access size of the memory operand, the
// measured-form key) can be derived once per shape and shared by every
// instruction of that shape.
//
// A shape holds the opcode, the instruction's flag bits (its lock, rep and
// other prefixes) and one code per operand:
//  - a register by the class of register it names (general-purpose, vector
//    or mask register of one width), with the position of the first operand
//    that names the same register; registers outside those classes, and the
//    fixed registers of the opcode (its implicit uses and definitions), by
//    their own number;
//  - the displacement of the memory reference by its encoded size (none, one
//    byte, four bytes);
//  - any other immediate by its value when that lies in [-128, 255] (condition
//    codes, compare predicates, rounding modes, scales and the small numbers
//    an alias may test), else as large or negative.
#pragma once

#include <array>
#include <cstdint>

#include "llvm/MC/MCInst.h"
#include "llvm/MC/MCInstrDesc.h"

namespace qelt {

struct target;

inline constexpr unsigned shape_operand_limit = 12;

struct insn_shape {
  uint32_t opcode = 0;
  uint32_t flags = 0;
  uint32_t count = 0;  // operands
  std::array<uint32_t, shape_operand_limit> ops{};

  friend bool operator==(const insn_shape& a, const insn_shape& b) {
    if (a.opcode != b.opcode || a.flags != b.flags || a.count != b.count) return false;
    for (uint32_t k = 0; k < a.count; ++k)
      if (a.ops[k] != b.ops[k]) return false;
    return true;
  }
};

// A hash of the words a shape uses, cheap enough to run once per
// instruction: a multiply and a shift per word, mixed at the end.
struct insn_shape_hash {
  size_t operator()(const insn_shape& s) const {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    uint64_t h = (uint64_t(s.opcode) << 32 | s.flags) * k;
    h = (h ^ (h >> 29) ^ s.count) * k;
    for (uint32_t i = 0; i < s.count; ++i) h = (h ^ (h >> 29) ^ s.ops[i]) * k;
    return size_t(h ^ (h >> 32));
  }
};

// The shape of `inst`; false for an instruction that no shape describes (an
// operand that is neither a register nor an immediate, more operands than a
// shape holds, an opcode outside the target's tables): such an instruction
// is handled on its own. Thread-safe.
bool shape_of(const target& t, const llvm::MCInst& inst, insn_shape& out);

// Whether `inst` with the value `other` in its immediate operand `k` has
// the shape of `inst`: the two values give that operand one code.
bool same_shape_with_immediate(const target& t, const llvm::MCInst& inst, unsigned k,
                               int64_t other);

// Whether register `reg` is one of the opcode's implicit uses or definitions:
// a register its instructions always name, which a shape holds by number.
bool fixed_register(const llvm::MCInstrDesc& d, unsigned reg);

// The calling thread's number of a shape: dense from 0, in the order in which
// the thread first asked for each shape. Caches of what a shape determines
// are indexed by it; they belong to the thread as the numbers do.
uint32_t thread_shape_number(const insn_shape& shape);

// No shape number: an instruction that no shape describes.
inline constexpr uint32_t no_shape_number = UINT32_MAX;

// The calling thread's token, nonzero and its own, which tells whose
// numbering a list of shape numbers follows.
uint32_t shape_thread_token();

// The position of the memory reference's five operands (base, scale, index,
// displacement, segment) in an instruction of `opcode` with `count` operands,
// as the measured-form key reads it: the first operand the opcode describes as
// memory, when all five are present, else 1 for an LEA with at least six
// operands; -1 when there is none.
int memory_position(const target& t, unsigned opcode, unsigned count);

}  // namespace qelt
