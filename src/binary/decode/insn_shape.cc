#include "binary/decode/insn_shape.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "binary/machine/target.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/MC/MCInstrDesc.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {
namespace {

// Operand codes: a tag in the high half, a value in the low half.
enum tag : uint32_t {
  null_reg = 1,
  reg_by_class = 2,
  reg_by_number = 3,
  imm_small = 4,   // value + 128
  imm_large = 5,   // above 255
  imm_negative = 6,  // below -128
  disp_size = 7,   // 0 none, 1 one byte, 2 four bytes
};

constexpr uint32_t code(uint32_t t, uint32_t value, uint32_t same_as = 0) {
  return (t << 28) | (same_as << 20) | value;
}

// Per-register and per-opcode facts of the one X86 target linked into the
// program: register and opcode numbers are the same in every target object,
// so one table serves them all.
struct shape_tables {
  // Per LLVM register: its class code (1 and up), 0 where the register is
  // shaped by its own number.
  std::vector<uint16_t> reg_class;
  // Per opcode: the first operand described as memory, -1 none; and whether
  // the opcode's name begins with "LEA".
  std::vector<int16_t> first_memory;
  std::vector<uint8_t> lea;
};

// The class of a general-purpose, vector or mask register of one width,
// provided the printer spells it as its LLVM name in lower case: what the
// text derives from a register is then the same for every register of the
// class. Every other register is shaped by its number.
std::vector<uint16_t> register_classes(const target& t) {
  std::vector<uint16_t> out(t.mri->getNumRegs(), 0);
  std::unique_ptr<llvm::MCInstPrinter> printer(
      t.llvm_target->createMCInstPrinter(t.triple, 1, *t.mai, *t.mii, *t.mri));
  if (!printer) return out;
  llvm::SmallString<16> printed;
  for (unsigned r = 1; r < out.size() && r < t.regs.infos.size(); ++r) {
    const reg_info& info = t.regs.infos[r];
    if (info.cls != reg_class::gpr && info.cls != reg_class::vec && info.cls != reg_class::mask)
      continue;
    printed.clear();
    llvm::raw_svector_ostream os(printed);
    printer->printRegName(os, r);
    if (llvm::StringRef(printed) != llvm::StringRef(t.mri->getName(r)).lower()) continue;
    out[r] = uint16_t(1 + unsigned(info.cls) * 256 + info.width);
  }
  return out;
}

const shape_tables& tables_for(const target& t) {
  static const shape_tables tables = [&] {
    shape_tables tb;
    tb.reg_class = register_classes(t);
    const unsigned n = t.mii->getNumOpcodes();
    tb.first_memory.assign(n, -1);
    tb.lea.assign(n, 0);
    for (unsigned op = 0; op < n; ++op) {
      const llvm::MCInstrDesc& d = t.mii->get(op);
      for (unsigned k = 0; k < d.getNumOperands(); ++k)
        if (d.operands()[k].OperandType == llvm::MCOI::OPERAND_MEMORY) {
          tb.first_memory[op] = int16_t(k);
          break;
        }
      tb.lea[op] = t.mii->getName(op).starts_with("LEA");
    }
    return tb;
  }();
  return tables;
}

uint32_t immediate_code(int64_t v) {
  if (v > 255) return code(imm_large, 0);
  if (v < -128) return code(imm_negative, 0);
  return code(imm_small, uint32_t(v + 128));
}

uint32_t displacement_code(int64_t d) {
  if (d == 0) return code(disp_size, 0);
  return code(disp_size, d >= -128 && d <= 127 ? 1 : 2);
}

}  // namespace

bool fixed_register(const llvm::MCInstrDesc& d, unsigned reg) {
  for (llvm::MCPhysReg x : d.implicit_uses())
    if (x == reg) return true;
  for (llvm::MCPhysReg x : d.implicit_defs())
    if (x == reg) return true;
  return false;
}

namespace {

// A thread's shape numbers: the shapes by number, and an open-addressed table
// of 8-byte slots (the upper half of the shape's hash, its number plus one;
// 0 when empty). Every instruction asks for its shape's number, and a few
// thousand shapes cover a large binary, so the slots stay in the nearer
// caches and a shape is read only when its hash half matches.
struct shape_numbers {
  std::vector<insn_shape> shapes;
  std::vector<uint64_t> slots;

  void place(uint64_t hash, uint32_t number) {
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask)
      if (slots[i] == 0) {
        slots[i] = (hash >> 32) << 32 | (uint64_t(number) + 1);
        return;
      }
  }

  // Twice the slots, every shape placed again: kept at most half full.
  void grow() {
    slots.assign(std::max<size_t>(1024, slots.size() * 2), 0);
    for (size_t k = 0; k < shapes.size(); ++k) place(insn_shape_hash{}(shapes[k]), uint32_t(k));
  }

  uint32_t number_of(const insn_shape& shape) {
    if (slots.empty()) grow();
    const uint64_t hash = insn_shape_hash{}(shape);
    const uint64_t tag = hash >> 32;
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots[i];
      if (slot == 0) break;
      const uint32_t number = uint32_t(slot) - 1;
      if ((slot >> 32) == tag && shapes[number] == shape) return number;
    }
    const uint32_t number = uint32_t(shapes.size());
    shapes.push_back(shape);
    if (2 * shapes.size() > slots.size())
      grow();
    else
      place(hash, number);
    return number;
  }
};

}  // namespace

uint32_t thread_shape_number(const insn_shape& shape) {
  thread_local shape_numbers numbers;
  return numbers.number_of(shape);
}

uint32_t shape_thread_token() {
  static std::atomic<uint32_t> next{1};
  thread_local const uint32_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

int memory_position(const target& t, unsigned opcode, unsigned count) {
  const shape_tables& tb = tables_for(t);
  if (opcode >= tb.first_memory.size()) return -1;
  const int first = tb.first_memory[opcode];
  if (first >= 0 && unsigned(first) < count) return unsigned(first) + 4 < count ? first : -1;
  return tb.lea[opcode] && count >= 6 ? 1 : -1;
}

bool same_shape_with_immediate(const target& t, const llvm::MCInst& inst, unsigned k,
                               int64_t other) {
  const int p = memory_position(t, inst.getOpcode(), inst.getNumOperands());
  const int64_t v = inst.getOperand(k).getImm();
  return p >= 0 && k == unsigned(p) + 3 ? displacement_code(v) == displacement_code(other)
                                        : immediate_code(v) == immediate_code(other);
}

bool shape_of(const target& t, const llvm::MCInst& inst, insn_shape& out) {
  const shape_tables& tb = tables_for(t);
  const unsigned opcode = inst.getOpcode();
  const unsigned n = inst.getNumOperands();
  if (opcode >= tb.first_memory.size() || n > shape_operand_limit) return false;
  const llvm::MCInstrDesc& d = t.mii->get(opcode);
  out.opcode = opcode;
  out.flags = inst.getFlags();
  out.count = n;
  const int p = memory_position(t, opcode, n);
  for (unsigned k = 0; k < n; ++k) {
    const llvm::MCOperand& op = inst.getOperand(k);
    if (op.isImm()) {
      out.ops[k] = p >= 0 && k == unsigned(p) + 3 ? displacement_code(op.getImm())
                                                  : immediate_code(op.getImm());
      continue;
    }
    if (!op.isReg()) return false;
    const unsigned r = op.getReg();
    if (r == 0) {
      out.ops[k] = code(null_reg, 0);
      continue;
    }
    unsigned same_as = k;
    for (unsigned j = 0; j < k; ++j)
      if (inst.getOperand(j).isReg() && inst.getOperand(j).getReg() == r) {
        same_as = j;
        break;
      }
    const uint16_t cls = r < tb.reg_class.size() ? tb.reg_class[r] : 0;
    out.ops[k] = cls != 0 && !fixed_register(d, r) ? code(reg_by_class, cls, same_as)
                                                   : code(reg_by_number, r & 0xfffff, same_as);
  }
  return true;
}

}  // namespace qelt
