// The measured-form keys of a thread's instructions, derived once per shape
// (binary/decode/insn_shape.h): instructions of one shape print the same key, and
// each key entry takes its register from the same operand (or is the same
// fixed register), so the key is built from the printed text of the first
// instruction of a shape and only the registers are read from the others.
// Each CPU table is searched once per shape too.
//
// The cache belongs to the calling thread (nothing in it is shared, so no
// lock is taken); what it holds depends only on LLVM's X86 tables, which are
// the same for every target object, so it serves every target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/perf/form_key.h"
#include "binary/decode/insn_shape.h"
#include "binary/decode/packed_inst.h"
#include "binary/machine/form_table.h"
#include "binary/machine/target.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

// What of an instruction's measured form no table changes, found once and
// then looked up in each table: the key its shape gives (or, for an
// instruction whose shape does not determine it, its own key), the
// registers of the key's entries and the units of the memory operand.
struct insn_form {
  // The calling thread's number of the shape whose key this is;
  // no_shape_number for an instruction that has its own key.
  uint32_t shape = no_shape_number;
  std::string own_key;  // that key; empty for a shape's
  bool wide = false;    // the key names a 512-bit register or memory operand
  llvm::SmallVector<uint32_t, 6> operand_regs;  // as form_key::operand_regs
  int16_t base_unit = -1;
  int16_t index_unit = -1;
};

// The form of `inst` as insn_form tells it. `shape_number`, when not
// no_shape_number, is the number of the instruction's shape on the calling
// thread, which is then not worked out again.
void find_insn_form(const target& t, const llvm::MCInst& inst, insn_form& out,
                    uint32_t shape_number = no_shape_number);

// find_insn_form for a decoded instruction whose shape has the number
// `shape_number` on the calling thread, read from the packed instruction
// alone. False, with `out` untouched, when the thread has not yet made that
// shape's template from a whole instruction (find_insn_form makes it) or the
// shape does not determine the key: the caller then asks find_insn_form.
bool find_numbered_insn_form(const target& t, const packed_inst& inst, uint32_t shape_number,
                             insn_form& out);

// A form's record in one table and its " same_reg" variant; null where the
// table lacks them.
struct form_records {
  const form_record* plain = nullptr;
  const form_record* same_reg = nullptr;
};

// The records of a form that find_insn_form gave on the calling thread. A
// shape's key is searched in each table once per thread.
form_records records_in(const form_table& table, const insn_form& f);

// What the cache gives for one instruction and one table.
struct cached_form {
  const form_record* plain = nullptr;     // the key's record; null when missing
  const form_record* same_reg = nullptr;  // its " same_reg" variant; null when missing
  // The shape's key; it lives in the thread's cache, which the thread's next
  // lookup may move.
  std::string_view key;
  llvm::SmallVector<uint32_t, 6> operand_regs;  // as form_key::operand_regs
  int16_t base_unit = -1;
  int16_t index_unit = -1;
};

// The form of `inst` in `table`. False for an instruction whose shape does not
// determine its key (an operand kind no shape holds, a register name the
// printer writes that some instruction might also hold as an operand): the
// caller builds that instruction's own key. `shape_number` as for
// find_insn_form.
bool find_cached_form(const target& t, const form_table& table, const llvm::MCInst& inst,
                      cached_form& out, uint32_t shape_number = no_shape_number);

}  // namespace qelt
