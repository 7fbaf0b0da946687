#include "binary/decode/frame.h"

#include <algorithm>

#include "binary/decode/insn_facts.h"
#include "binary/machine/target.h"

namespace qelt {
namespace {

// Unit of register operand k of `i`, -1 when there is no such register
// operand or the register has no unit.
int operand_unit(const target& t, const insn& i, unsigned k) {
  if (k >= i.inst.getNumOperands()) return -1;
  const llvm::MCOperand& o = i.inst.getOperand(k);
  if (!o.isReg()) return -1;
  return t.regs.unit_of(o.getReg());
}

bool operand_imm(const insn& i, unsigned k, int64_t& value) {
  if (k >= i.inst.getNumOperands() || !i.inst.getOperand(k).isImm()) return false;
  value = i.inst.getOperand(k).getImm();
  return true;
}

// Bytes a push or pop moves the stack pointer by.
int64_t push_pop_size(llvm::StringRef n) {
  if (n.starts_with("PUSH2") || n.starts_with("POP2")) return 16;
  if (n.starts_with("PUSH16") || n.starts_with("POP16") || n.starts_with("PUSHF16") ||
      n.starts_with("POPF16"))
    return 2;
  return 8;
}

}  // namespace

frame_facts scan_prologue(const target& t, llvm::ArrayRef<insn> insns) {
  frame_facts ff;
  const int sp = t.regs.sp;
  const int fp = t.regs.fp;
  const size_t n = std::min<size_t>(insns.size(), 48);
  for (size_t k = 0; k < n; ++k) {
    const insn& i = insns[k];
    if (i.flags & (insn_flag::branch | insn_flag::ret)) break;
    llvm::StringRef name = opcode_name(t, i);
    int64_t imm = 0;
    // Register and memory pushes, the two-register push, and the APX push
    // with a balancing hint (PUSHP64r), which is a register push too.
    if (name.starts_with("PUSH64r") || name.starts_with("PUSH2") || name.starts_with("PUSHP64r")) {
      ++ff.pushes;
    } else if (name.starts_with("MOV64rr")) {
      if (fp >= 0 && operand_unit(t, i, 0) == fp && operand_unit(t, i, 1) == sp)
        ff.frame_pointer = true;
    } else if (name.starts_with("SUB64ri")) {
      if (operand_unit(t, i, 0) == sp && operand_imm(i, 2, imm)) ff.frame_size += imm;
    } else if (name.starts_with("AND64ri")) {
      if (operand_unit(t, i, 0) == sp && operand_imm(i, 2, imm))
        ff.realign = static_cast<uint32_t>(0 - static_cast<uint64_t>(imm));
    }
  }
  return ff;
}

void stack_transfer(const target& t, const insn& i, stack_state& st) {
  const int sp = t.regs.sp;
  const int fp = t.regs.fp;
  const stack_offset unknown{};
  if (i.flags & insn_flag::call) return;
  // Every case below writes rsp or rbp: most instructions write neither, and
  // need no look at their opcode's name.
  if (!(i.flags & insn_flag::push_pop) && !i.defs.test_opt(sp) && !i.defs.test_opt(fp)) return;
  llvm::StringRef name = opcode_name(t, i);
  int64_t imm = 0;

  if (i.flags & insn_flag::push_pop) {
    int64_t size = push_pop_size(name);
    // Wrapping arithmetic: a hostile run of pushes must not overflow.
    uint64_t off = static_cast<uint64_t>(st.sp.offset);
    off = name.starts_with("PUSH") ? off - uint64_t(size) : off + uint64_t(size);
    st.sp.offset = static_cast<int64_t>(off);
  } else if ((name.starts_with("SUB64ri") || name.starts_with("ADD64ri")) &&
             operand_unit(t, i, 0) == sp) {
    if (operand_imm(i, 2, imm)) {
      uint64_t off = static_cast<uint64_t>(st.sp.offset);
      off = name.starts_with("SUB") ? off - uint64_t(imm) : off + uint64_t(imm);
      st.sp.offset = static_cast<int64_t>(off);
    } else {
      st.sp = unknown;
    }
    return;
  } else if (name.starts_with("AND64ri") && operand_unit(t, i, 0) == sp) {
    st.sp = {static_cast<int64_t>(i.address), 0, true};
    return;
  } else if (name.starts_with("LEA64r") && operand_unit(t, i, 0) == sp &&
             operand_unit(t, i, 3) < 0) {
    int base = operand_unit(t, i, 1);
    stack_offset src = base == sp ? st.sp : (fp >= 0 && base == fp) ? st.fp : unknown;
    if (src.known && operand_imm(i, 4, imm))
      st.sp = {src.anchor, static_cast<int64_t>(uint64_t(src.offset) + uint64_t(imm)), true};
    else
      st.sp = unknown;
    return;
  } else if (name.starts_with("MOV64rr") && fp >= 0 && operand_unit(t, i, 0) == fp &&
             operand_unit(t, i, 1) == sp) {
    st.fp = st.sp;
    return;
  } else if (name.starts_with("MOV64rr") && fp >= 0 && operand_unit(t, i, 0) == sp &&
             operand_unit(t, i, 1) == fp) {
    st.sp = st.fp;
    return;
  } else if (name.starts_with("LEAVE")) {
    st.sp = {st.fp.anchor, static_cast<int64_t>(uint64_t(st.fp.offset) + 8), st.fp.known};
    if (!st.sp.known) st.sp = unknown;
    st.fp = unknown;
    return;
  } else if (i.defs.test_opt(sp)) {
    st.sp = unknown;
  }
  if (i.defs.test_opt(fp)) st.fp = unknown;
}

}  // namespace qelt
