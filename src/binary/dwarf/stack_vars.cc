#include "binary/dwarf/stack_vars.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Support/LEB128.h>

#include "binary/object/binary.h"
#include "binary/dwarf/dwarf.h"
#include "binary/dwarf/dwarf_context.h"
#include "binary/dwarf/dwarf_lock.h"
#include "binary/decode/func.h"
#include "binary/machine/target.h"

namespace qelt {
namespace {

// A signed LEB128 number that starts at `p` and ends exactly at `end`; one
// longer than a 64-bit value needs (padded past 10 bytes) is refused.
std::optional<int64_t> sleb_to_end(const uint8_t* p, const uint8_t* end) {
  if (p >= end || end - p > 10) return std::nullopt;
  unsigned len = 0;
  const char* error = nullptr;
  int64_t value = llvm::decodeSLEB128(p, &len, end, &error);
  if (error != nullptr || p + len != end) return std::nullopt;
  return value;
}

// The block form of attribute `attr` of `die` (an expression), if any.
std::optional<llvm::ArrayRef<uint8_t>> block_attr(const llvm::DWARFDie& die,
                                                  llvm::dwarf::Attribute attr) {
  std::optional<llvm::DWARFFormValue> v = die.find(attr);
  if (!v) return std::nullopt;
  return v->getAsBlock();
}

struct frame_base {
  int16_t unit = -1;  // -1: the canonical frame address
  int64_t offset = 0;
};

std::optional<frame_base> decode_frame_base(llvm::ArrayRef<uint8_t> expr, const target& t) {
  if (expr.empty()) return std::nullopt;
  uint8_t op = expr[0];
  if (expr.size() == 1 && op == llvm::dwarf::DW_OP_call_frame_cfa) return frame_base{};

  unsigned dwarf_reg = 0;
  int64_t offset = 0;
  if (expr.size() == 1 && op >= llvm::dwarf::DW_OP_reg0 && op <= llvm::dwarf::DW_OP_reg31) {
    dwarf_reg = op - llvm::dwarf::DW_OP_reg0;
  } else if (op >= llvm::dwarf::DW_OP_breg0 && op <= llvm::dwarf::DW_OP_breg31) {
    std::optional<int64_t> k = sleb_to_end(expr.data() + 1, expr.data() + expr.size());
    if (!k) return std::nullopt;
    dwarf_reg = op - llvm::dwarf::DW_OP_breg0;
    offset = *k;
  } else {
    return std::nullopt;
  }

  std::optional<llvm::MCRegister> reg = t.mri->getLLVMRegNum(dwarf_reg, /*isEH=*/false);
  if (!reg) return std::nullopt;
  int16_t unit = t.regs.unit_of(reg->id());
  if (unit < 0) return std::nullopt;
  if (unit != int16_t(t.regs.sp) && unit != t.regs.fp) return std::nullopt;
  return frame_base{unit, offset};
}

// LLVM sizes a type by recursing through its typedefs, qualifiers and array
// element types; a hostile file can chain thousands of them and exhaust a
// worker's stack. Real chains are a few links long: a longer one has no size.
constexpr int max_type_links = 64;

bool type_chain_bounded(llvm::DWARFDie t) {
  for (int step = 0; step < max_type_links; ++step) {
    if (!t.isValid() || t.find(llvm::dwarf::DW_AT_byte_size)) return true;
    switch (t.getTag()) {
      case llvm::dwarf::DW_TAG_pointer_type:
      case llvm::dwarf::DW_TAG_reference_type:
      case llvm::dwarf::DW_TAG_rvalue_reference_type:
      case llvm::dwarf::DW_TAG_ptr_to_member_type:
        return true;
      default:
        t = t.getAttributeValueAsReferencedDie(llvm::dwarf::DW_AT_type);
    }
  }
  return false;
}

// The record of a parameter or variable that lives at a fixed offset from the
// frame base; none for every other kind of location.
std::optional<stack_var> read_stack_var(const llvm::DWARFDie& die, int64_t base_offset) {
  std::optional<llvm::ArrayRef<uint8_t>> loc = block_attr(die, llvm::dwarf::DW_AT_location);
  if (!loc || loc->size() < 2 || (*loc)[0] != llvm::dwarf::DW_OP_fbreg) return std::nullopt;
  std::optional<int64_t> o = sleb_to_end(loc->data() + 1, loc->data() + loc->size());
  if (!o) return std::nullopt;
  int64_t offset = 0;
  // Offsets come from the file: a sum that does not fit is no location.
  if (__builtin_add_overflow(*o, base_offset, &offset)) return std::nullopt;

  std::optional<llvm::DWARFFormValue> type = die.findRecursively({llvm::dwarf::DW_AT_type});
  if (!type) return std::nullopt;
  llvm::DWARFDie type_die = die.resolveReferencedType(*type);
  if (!type_die.isValid() || !type_chain_bounded(type_die)) return std::nullopt;
  std::optional<uint64_t> size = type_die.getTypeSize(die.getDwarfUnit()->getAddressByteSize());
  if (!size) return std::nullopt;
  return stack_var{offset, *size};
}

}  // namespace

std::optional<frame_vars> stack_variables(const dwarf_reader& dw, const func& f) {
  if (f.binary == nullptr || f.binary->target == nullptr) return std::nullopt;
  // A binary known to have no DWARF has nothing to serialise.
  if (dw.known_absent()) return std::nullopt;
  std::lock_guard<std::mutex> lock(dwarf_mutex());
  llvm::DWARFContext* ctx = dwarf_context(dw);
  if (ctx == nullptr) return std::nullopt;
  llvm::DWARFDie sub = find_subprogram_die(dw, f, *ctx);
  if (!sub.isValid()) return std::nullopt;

  std::optional<llvm::ArrayRef<uint8_t>> fb = block_attr(sub, llvm::dwarf::DW_AT_frame_base);
  if (!fb || fb->empty()) return std::nullopt;
  std::optional<frame_base> base = decode_frame_base(*fb, *f.binary->target);
  if (!base) return std::nullopt;

  frame_vars out;
  out.base = base->unit;
  // Children of the subprogram first, then nested blocks and inlined bodies,
  // the last pushed first.
  llvm::SmallVector<llvm::DWARFDie, 8> pending{sub};
  while (!pending.empty()) {
    llvm::DWARFDie die = pending.pop_back_val();
    for (llvm::DWARFDie child : die.children()) {
      switch (child.getTag()) {
        case llvm::dwarf::DW_TAG_formal_parameter:
        case llvm::dwarf::DW_TAG_variable:
          if (std::optional<stack_var> v = read_stack_var(child, base->offset))
            out.vars.push_back(*v);
          break;
        case llvm::dwarf::DW_TAG_lexical_block:
        case llvm::dwarf::DW_TAG_inlined_subroutine:
          pending.push_back(child);
          break;
        default:
          break;
      }
    }
  }
  return out;
}

}  // namespace qelt
