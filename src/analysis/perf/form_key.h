// The measured-table key of an instruction form ("xor r32,r32",
// "vaddpd zmm{k}{z},zmm,m64bcst", "lea r64,agen:b_is_d8"), built from the
// instruction's Intel text and LLVM's description of its opcode, with the
// registers its written operands name and the units of its memory operand's
// base and index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "binary/decode/func.h"
#include "binary/machine/target.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/MC/MCInst.h"
#include "llvm/MC/MCInstrDesc.h"

namespace qelt {

struct form_key {
  std::string key;
  // One entry per written operand that got a kind, in key order: the LLVM
  // register a register operand names, 0 for anything else. A mask
  // decoration adds the mask register right after its operand; a folded
  // compare predicate adds a final 0.
  llvm::SmallVector<uint32_t, 6> operand_regs;
  int16_t base_unit = -1;   // -1 none, also for RIP
  int16_t index_unit = -1;  // -1 none
};

// The key of `inst`. Never fails: an instruction that prints oddly gets a
// key that no table has. Reads only the target; thread-safe.
form_key form_name(const target& t, const llvm::MCInst& inst);

// The same, with the name behind each entry of `operand_regs` in `names`: the
// register text the entry was looked up by (a register operand or a mask
// decoration), empty for the other entries.
form_key form_name(const target& t, const llvm::MCInst& inst,
                   llvm::SmallVectorImpl<std::string>* names);

// The unit of a memory reference's base or index operand `op`: -1 for no
// register, for RIP and for an operand that is no register.
int16_t memory_operand_unit(const target& t, const llvm::MCOperand& op);

// The units of the base and index registers of the memory reference at
// operand position `p` (binary/decode/insn_shape.h, memory_position), -1 where there
// is none, for RIP, and when p is -1. `inst` is an llvm::MCInst or a
// packed_inst.
template <typename Inst>
void memory_operand_units(const target& t, const Inst& inst, int p, int16_t& base,
                          int16_t& index) {
  base = index = -1;
  if (p < 0 || unsigned(p) + 2 >= inst.getNumOperands()) return;
  base = memory_operand_unit(t, inst.getOperand(unsigned(p)));
  index = memory_operand_unit(t, inst.getOperand(unsigned(p) + 2));
}

// A string instruction with a rep prefix, whose cost follows rcx.
bool is_rep_string(const target& t, const insn& x);

// Divisions and square roots, whose cost follows their operands' values.
bool is_data_dependent(const target& t, const insn& x);

// The LLVM register named `name` (ignoring ASCII case) among the
// instruction's register operands, then its opcode's implicit uses and
// definitions; 0 when none.
uint32_t reg_unit_by_name(const target& t, const llvm::MCInst& inst, const llvm::MCInstrDesc& desc,
                          std::string_view name);

}  // namespace qelt
