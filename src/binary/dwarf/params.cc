/*
 * Builds a function's parameter list in two stages. With the DWARF mutex held, the formal
 * parameter entries of its subprogram are turned into plain values: name, type class, width and
 * entry register. Where no subprogram entry is found, the demangled signature supplies the classes
 * instead. After the lock is released, a pass over the finished list fills in missing registers
 * from the ABI's argument order, so registers read from DWARF take precedence over inferred ones.
 */
#include "binary/dwarf/params.h"

#include <mutex>
#include <string_view>

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFLocationExpression.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/LEB128.h>

#include "binary/object/binary.h"
#include "binary/dwarf/dwarf.h"
#include "binary/dwarf/dwarf_context.h"
#include "binary/decode/func.h"
#include "binary/dwarf/dwarf_lock.h"
#include "binary/dwarf/signature_types.h"
#include "binary/machine/target.h"

namespace qelt {
namespace {

// Qualifier and typedef links followed before a type is classified. Real
// chains are a few links long; a corrupt file may make them cyclic.
constexpr int max_type_links = 64;

// The size in bytes and the signedness of an integer base or enumeration
// type, 0 when the entry says nothing of them.
void integer_width(const llvm::DWARFDie& t, param& p) {
  // A missing size, or one above 16, leaves the width at 0, which readers of the field take as
  // unknown.
  if (auto v = t.find(llvm::dwarf::DW_AT_byte_size))
    if (std::optional<uint64_t> size = v->getAsUnsignedConstant(); size && *size <= 16)
      p.width = uint8_t(*size);
  std::optional<uint64_t> enc;
  if (auto v = t.find(llvm::dwarf::DW_AT_encoding)) enc = v->getAsUnsignedConstant();
  // An enumeration's own entry names no encoding; its underlying type may.
  if (!enc && t.getTag() == llvm::dwarf::DW_TAG_enumeration_type)
    if (llvm::DWARFDie under = t.getAttributeValueAsReferencedDie(llvm::dwarf::DW_AT_type); under.isValid())
      if (auto v = under.find(llvm::dwarf::DW_AT_encoding)) enc = v->getAsUnsignedConstant();
  if (!enc) {
    // Of unknown sign, the width alone would say too much.
    p.width = 0;
    return;
  }
  // Other encodings, such as unsigned, boolean or UTF characters, count as unsigned and keep their
  // width.
  p.is_signed = *enc == llvm::dwarf::DW_ATE_signed || *enc == llvm::dwarf::DW_ATE_signed_char;
}

// The recursive lookup follows abstract origins and specifications, so a parameter entry of a
// concrete instance that only refers to its abstract one still finds its type.
param_class dwarf_type_class(const llvm::DWARFDie& die, param& p) {
  std::optional<llvm::DWARFFormValue> attr = die.findRecursively({llvm::dwarf::DW_AT_type});
  if (!attr) return param_class::other;
  llvm::DWARFDie t = die.resolveReferencedType(*attr);
  // An invalid entry ends the walk as well: a qualifier without a type, as in "const void", gives
  // other.
  for (int step = 0; step <= max_type_links && t.isValid(); ++step) {
    switch (t.getTag()) {
      case llvm::dwarf::DW_TAG_typedef:
      case llvm::dwarf::DW_TAG_const_type:
      case llvm::dwarf::DW_TAG_volatile_type:
      case llvm::dwarf::DW_TAG_restrict_type:
      case llvm::dwarf::DW_TAG_atomic_type:
        t = t.getAttributeValueAsReferencedDie(llvm::dwarf::DW_AT_type);
        // Continues the for loop, not the switch, so each link followed uses up one step.
        continue;
      case llvm::dwarf::DW_TAG_enumeration_type:
        integer_width(t, p);
        return param_class::integer;
      case llvm::dwarf::DW_TAG_pointer_type:
      case llvm::dwarf::DW_TAG_reference_type:
      case llvm::dwarf::DW_TAG_ptr_to_member_type:
      case llvm::dwarf::DW_TAG_rvalue_reference_type:
        return param_class::pointer;
      case llvm::dwarf::DW_TAG_base_type: {
        std::optional<uint64_t> enc;
        if (auto v = t.find(llvm::dwarf::DW_AT_encoding)) enc = v->getAsUnsignedConstant();
        if (enc && (*enc == llvm::dwarf::DW_ATE_complex_float ||
                    *enc == llvm::dwarf::DW_ATE_float ||
                    *enc == llvm::dwarf::DW_ATE_decimal_float))
          return param_class::floating;
        std::optional<uint64_t> size;
        if (auto v = t.find(llvm::dwarf::DW_AT_byte_size)) size = v->getAsUnsignedConstant();
        // Returns before the width is set: a 16-byte integer is wide_integer with width 0. A base
        // type without a size falls through to integer.
        if (size && *size >= 9) return param_class::wide_integer;
        integer_width(t, p);
        return param_class::integer;
      }
      default:
        return param_class::other;
    }
  }
  return param_class::other;
}

// DWARF register number of a location that is exactly one register.
std::optional<uint64_t> register_location(llvm::ArrayRef<uint8_t> expr) {
  // The one-byte operations carry the number in the opcode: 0x55 less DW_OP_reg0 (0x50) is
  // register 5. DW_OP_regx carries it as a ULEB128 operand, so the bytes 0x90 0x05 also give 5.
  if (expr.empty()) return std::nullopt;
  uint8_t op = expr[0];
  if (expr.size() == 1 && op >= llvm::dwarf::DW_OP_reg0 && op <= llvm::dwarf::DW_OP_reg31)
    return uint64_t{op} - llvm::dwarf::DW_OP_reg0;
  // The upper bound is the opcode plus ten bytes, the longest minimal ULEB128 encoding of a 64-bit
  // number.
  if (op == llvm::dwarf::DW_OP_regx && expr.size() >= 2 && expr.size() <= 11) {
    const uint8_t* p = expr.data() + 1;
    const uint8_t* end = expr.data() + expr.size();
    unsigned len = 0;
    const char* error = nullptr;
    uint64_t n = llvm::decodeULEB128(p, &len, end, &error);
    // The operand must end the expression. Anything after it, such as DW_OP_piece, means the value
    // is not simply that one register.
    if (error == nullptr && p + len == end) return n;
  }
  return std::nullopt;
}

// Prefers the location whose range covers the function's first address and falls back to one
// without a range, which holds throughout. Any step that fails yields -1, so the later register
// pass may still infer a register.
int16_t entry_register(const llvm::DWARFDie& die, const func& f) {
  llvm::Expected<llvm::DWARFLocationExpressionsVector> locs =
      die.getLocations(llvm::dwarf::DW_AT_location);
  if (!locs) {
    // An LLVM error has to be consumed before it is destroyed; builds with error checking abort
    // otherwise.
    llvm::consumeError(locs.takeError());
    return -1;
  }
  const llvm::DWARFLocationExpression* chosen = nullptr;
  for (const llvm::DWARFLocationExpression& e : *locs) {
    if (!e.Range) continue;
    // Ranges are half-open: with f.lo at 0x1000, [0x1000, 0x1010) matches and [0xff0, 0x1000) does
    // not.
    if (e.Range->LowPC > f.lo || f.lo >= e.Range->HighPC) continue;
    // In a relocatable file addresses are relative to their section, so equal addresses may belong
    // to different functions and the section has to agree too. A range with no known section is
    // accepted on its address alone.
    if (f.binary->relocatable && e.Range->SectionIndex != llvm::object::SectionedAddress::UndefSection &&
        e.Range->SectionIndex != f.section)
      continue;
    chosen = &e;
    break;
  }
  if (chosen == nullptr) {
    for (const llvm::DWARFLocationExpression& e : *locs) {
      if (!e.Range) {
        chosen = &e;
        break;
      }
    }
  }
  if (chosen == nullptr) return -1;

  std::optional<uint64_t> n = register_location(chosen->Expr);
  if (!n) return -1;
  const target& t = *f.binary->target;
  // Debug info and exception-handling frames number registers differently on some targets;
  // locations use the debug numbering.
  std::optional<llvm::MCRegister> reg = t.mri->getLLVMRegNum(*n, /*isEH=*/false);
  if (!reg) return -1;
  unsigned r = reg->id();
  // The bounds check comes first because the LLVM register number indexes the table. Registers of
  // other classes, such as vector registers, are reported as unknown.
  if (r >= t.regs.infos.size() || t.regs.infos[r].cls != reg_class::gpr) return -1;
  return t.regs.infos[r].reg_unit;
}

// Whether the unit's producer is clang, whose code takes every argument
// narrower than 32 bits as widened to 32 bits by its caller.
bool produced_by_clang(const llvm::DWARFDie& sub) {
  llvm::DWARFUnit* unit = sub.getDwarfUnit();
  if (unit == nullptr) return false;
  const llvm::DWARFDie cu = unit->getUnitDIE(false);
  if (!cu.isValid()) return false;
  const auto producer = cu.find(llvm::dwarf::DW_AT_producer);
  if (!producer) return false;
  llvm::Expected<const char*> text = producer->getAsCString();
  if (!text) {
    llvm::consumeError(text.takeError());
    return false;
  }
  // A substring search, because vendors put words before the name, as in "Ubuntu clang version".
  return *text != nullptr && std::string_view(*text).find("clang") != std::string_view::npos;
}

std::vector<param> dwarf_params(const llvm::DWARFDie& sub, const func& f) {
  std::vector<param> out;
  const bool widened = produced_by_clang(sub);
  for (llvm::DWARFDie child : sub.children()) {
    // Only direct children with this tag count, so local variables, nested blocks and the "..."
    // entry are passed over and declaration order is kept.
    if (child.getTag() != llvm::dwarf::DW_TAG_formal_parameter) continue;
    param p;
    if (const char* name = child.getShortName()) p.name = name;
    p.type_class = dwarf_type_class(child, p);
    // Width 0 means unknown and claims nothing; a 2-byte short from clang is marked, a 4-byte int
    // is not.
    p.widened_to_32 = widened && p.width != 0 && p.width < 4;
    p.reg = entry_register(child, f);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// Walks the parameters with an index into the ABI's registers. For (int, double, char*) and
// registers {7, 6, 2}, System V gives 7, none, 6, while Windows x64 gives 7, none, 2 because the
// double uses up the second position.
void assign_arg_registers(std::vector<param>& params, const std::vector<int16_t>& int_params,
                          bool win64) {
  // Collected before any register is handed out, so that a register DWARF names for a later
  // parameter is not also given to an earlier one.
  reg_set used;
  for (const param& p : params)
    if (p.reg >= 0) used.set(unsigned(p.reg));
  size_t i = 0;
  for (param& p : params) {
    if (i >= int_params.size()) break;
    switch (p.type_class) {
      case param_class::floating:
        // Windows x64 gives every argument a position; System V passes
        // floating values in vector registers alone.
        if (win64) ++i;
        break;
      case param_class::wide_integer:
      case param_class::other:
        // Past an aggregate or a wide integer the positions are unknown.
        return;
      case param_class::integer:
      case param_class::pointer:
        if (p.reg == -1 && !used.test_opt(int_params[i])) p.reg = int_params[i];
        // Advances even when the parameter already had a register or the slot was taken, which
        // keeps positions tied to declaration order.
        ++i;
        break;
    }
  }
}

std::vector<param> function_params(const dwarf_reader& dw, const func& f) {
  // Later steps dereference both pointers without further checks.
  if (f.binary == nullptr || f.binary->target == nullptr) return {};
  std::vector<param> out;
  bool from_dwarf = false;
  {
    // Covers the lookup and the whole conversion, since the entries point into LLVM's reader,
    // which parses lazily. What leaves the scope is plain values.
    std::lock_guard<std::mutex> lock(dwarf_mutex());
    llvm::DWARFDie sub;
    if (llvm::DWARFContext* ctx = dwarf_context(dw)) sub = find_subprogram_die(dw, f, *ctx);
    if (sub.isValid()) {
      out = dwarf_params(sub, f);
      // Set even if the entry lists no parameters: an empty list from DWARF stands and the
      // signature is not consulted.
      from_dwarf = true;
    }
  }
  if (!from_dwarf) out = signature_params(f.name, f.demangled);
  bool win64 = f.binary->object != nullptr && f.binary->object->isCOFF();
  assign_arg_registers(out, f.binary->target->regs.int_params, win64);
  return out;
}

}  // namespace qelt
