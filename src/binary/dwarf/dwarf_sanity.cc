#include "binary/dwarf/dwarf_sanity.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFAbbreviationDeclaration.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugAbbrev.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFObject.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Support/LEB128.h>

namespace qelt {
namespace {

// Ten bytes hold the 64 bits of a ULEB128 number.
constexpr unsigned max_uleb_bytes = 10;

// Little-endian reads that stop at `end` and remember a failure.
struct byte_reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  // A number was malformed, not merely cut off by the section's end.
  bool malformed = false;

  uint64_t fixed(unsigned n) {
    if (!ok || uint64_t(end - p) < n) return ok = false, 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
    p += n;
    return v;
  }
  uint64_t uleb() {
    if (!ok) return 0;
    // A longer run of continuation bytes is refused before LLVM's decoder
    // sees it: that would shift past 64 bits on it. Decoding stops at the
    // tenth byte, so a run that goes on is malformed, as is a value above
    // 64 bits.
    const uint8_t* stop = uint64_t(end - p) > max_uleb_bytes ? p + max_uleb_bytes : end;
    unsigned len = 0;
    const char* error = nullptr;
    uint64_t v = llvm::decodeULEB128(p, &len, stop, &error);
    if (error != nullptr) {
      if (stop != end || p + len != end) malformed = true;
      return ok = false, 0;
    }
    p += len;
    return v;
  }
  void skip(uint64_t n) {
    if (!ok || uint64_t(end - p) < n) ok = false;
    else p += n;
  }
  void skip_string() {
    while (ok && p < end && *p != 0) ++p;
    if (p >= end) ok = false;
    else ++p;
  }
  uint64_t left() const { return ok ? uint64_t(end - p) : 0; }
};

// Forms a line table header may use that LLVM reads safely; any other form
// there makes LLVM's value extraction run into unreachable code.
bool line_form_known(uint64_t form) {
  using namespace llvm::dwarf;
  switch (form) {
    case DW_FORM_block: case DW_FORM_block1: case DW_FORM_data1: case DW_FORM_data2:
    case DW_FORM_data4: case DW_FORM_data8: case DW_FORM_data16: case DW_FORM_flag:
    case DW_FORM_sdata: case DW_FORM_udata: case DW_FORM_string: case DW_FORM_strp:
    case DW_FORM_line_strp: case DW_FORM_strp_sup: case DW_FORM_sec_offset:
    case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3:
    case DW_FORM_strx4: case DW_FORM_GNU_str_index:
      return true;
    default:
      return false;
  }
}

// Skips one attribute value as LLVM's DIE reader does. False for a form it
// cannot skip: LLVM stops reading the unit there.
bool skip_value(byte_reader& r, llvm::dwarf::Form form, const llvm::dwarf::FormParams& params) {
  using namespace llvm::dwarf;
  while (r.ok) {
    if (std::optional<uint8_t> fixed = getFixedFormByteSize(form, params)) {
      r.skip(*fixed);
      return true;
    }
    switch (form) {
      case DW_FORM_block: case DW_FORM_exprloc: r.skip(r.uleb()); return true;
      case DW_FORM_block1: r.skip(r.fixed(1)); return true;
      case DW_FORM_block2: r.skip(r.fixed(2)); return true;
      case DW_FORM_block4: r.skip(r.fixed(4)); return true;
      case DW_FORM_string: r.skip_string(); return true;
      case DW_FORM_sdata: case DW_FORM_udata: case DW_FORM_ref_udata: case DW_FORM_strx:
      case DW_FORM_addrx: case DW_FORM_loclistx: case DW_FORM_rnglistx:
      case DW_FORM_GNU_addr_index: case DW_FORM_GNU_str_index:
        r.uleb();  // a signed LEB128 has the same length as an unsigned one
        return true;
      case DW_FORM_indirect: form = static_cast<Form>(r.uleb()); break;
      default: return false;
    }
  }
  return true;
}

// Reads one entry-format list; false when it names a form LLVM cannot read.
bool read_formats(byte_reader& r, std::vector<uint64_t>& forms) {
  uint64_t n = r.fixed(1);
  for (uint64_t i = 0; i < n && r.ok; ++i) {
    r.uleb();  // content type
    uint64_t form = r.uleb();
    if (!line_form_known(form)) return false;
    forms.push_back(form);
  }
  return r.ok;
}

// Reads the DWARF 5 line table header that `r` starts at; false for what
// LLVM cannot read (see line_header_sane), true when it can or when the
// header is damaged in a way LLVM reports itself.
bool line_header_readable(byte_reader& r) {
  unsigned offset_size = 4;
  if (r.fixed(4) == 0xffffffff) {
    offset_size = 8;
    r.fixed(8);
  }
  // The unit's own length is not trusted as a limit: the section's end is
  // the farthest LLVM may read.
  if (!r.ok || r.fixed(2) != 5 || !r.ok) return true;
  r.skip(2);             // address and segment selector sizes
  r.fixed(offset_size);  // header length
  // Only the offset size matters to the forms a line table header may use.
  const llvm::dwarf::FormParams params{
      5, 8, offset_size == 8 ? llvm::dwarf::DWARF64 : llvm::dwarf::DWARF32};
  r.skip(5);             // instruction length, operations, is_stmt, line base and range
  uint64_t opcode_base = r.fixed(1);
  if (opcode_base > 0) r.skip(opcode_base - 1);
  if (!r.ok) return true;

  std::vector<uint64_t> dir_forms, file_forms;
  if (!read_formats(r, dir_forms)) return !r.ok;
  uint64_t dirs = r.uleb();
  if (!r.ok) return true;
  if (dirs > r.left()) return false;
  for (uint64_t i = 0; i < dirs && r.ok; ++i)
    for (uint64_t form : dir_forms) skip_value(r, static_cast<llvm::dwarf::Form>(form), params);
  if (!r.ok) return true;
  if (!read_formats(r, file_forms)) return !r.ok;
  uint64_t files = r.uleb();
  if (!r.ok) return true;
  return files <= r.left();
}

// The DWARF 5 header of the line table at `offset` can be read by LLVM.
// Damage that LLVM reports as an error (lengths, versions, truncation) is
// left to it; only what makes it crash or loop is refused here, and a
// malformed number (a run of continuation bytes longer than a 64-bit value
// needs), which is no more to be handed to LLVM's decoder than to ours.
bool line_header_sane(llvm::StringRef data, uint64_t offset) {
  if (offset >= data.size()) return true;
  const auto* base = reinterpret_cast<const uint8_t*>(data.data());
  byte_reader r{base + offset, base + data.size()};
  return line_header_readable(r) && !r.malformed;
}

}  // namespace

bool dwarf_dies_in_bounds(const llvm::DWARFUnit& unit, bool unit_die_only) {
  llvm::StringRef data = unit.getInfoSection().Data;
  const uint64_t begin = unit.getOffset() + unit.getHeaderSize();
  const uint64_t end = unit.getNextUnitOffset();
  if (begin > data.size()) return true;  // LLVM reads no DIE of this unit
  const llvm::DWARFAbbreviationDeclarationSet* abbrevs = unit.getAbbreviations();
  if (abbrevs == nullptr) return true;
  // LLVM adds fixed value sizes without looking at the section's end and
  // stops only at the start of the next entry, so a value that overruns the
  // section sends its next variable-length read past it. The walk follows
  // LLVM's and reads only what lies inside the section.
  const auto* base = reinterpret_cast<const uint8_t*>(data.data());
  byte_reader r{base + begin, base + data.size()};
  size_t depth = 0;
  do {
    if (uint64_t(r.p - base) >= end) return true;
    uint64_t code = r.uleb();
    if (!r.ok) return false;
    if (code == 0) {
      if (depth > 0) --depth;
      continue;
    }
    const llvm::DWARFAbbreviationDeclaration* decl =
        code > UINT32_MAX ? nullptr : abbrevs->getAbbreviationDeclaration(uint32_t(code));
    if (decl == nullptr) return true;
    for (const auto& spec : decl->attributes()) {
      if (spec.isImplicitConst()) continue;
      if (std::optional<int64_t> size = spec.getByteSize(unit)) r.skip(uint64_t(*size));
      else if (!skip_value(r, spec.Form, unit.getFormParams())) return r.ok;
      if (!r.ok) return false;
    }
    if (decl->hasChildren() && !unit_die_only) ++depth;
  } while (depth > 0);
  return true;
}

bool dwarf_unit_usable(llvm::DWARFUnit& unit) {
  if (!dwarf_dies_in_bounds(unit)) return false;
  llvm::DWARFDie top = unit.getUnitDIE(/*ExtractUnitDIEOnly=*/false);
  if (!top.isValid()) return false;
  if (unit.getVersion() >= 5 && !unit.isDWOUnit() &&
      top.find(llvm::dwarf::DW_AT_str_offsets_base) &&
      !unit.getStringOffsetsTableContribution())
    return false;
  if (std::optional<uint64_t> stmt = llvm::dwarf::toSectionOffset(top.find(llvm::dwarf::DW_AT_stmt_list)))
    // A split unit's line table is in its own line section (in a package,
    // after the unit's contribution to it).
    if (!line_header_sane(unit.getLineSection().Data, *stmt + unit.getLineTableOffset()))
      return false;
  return true;
}

}  // namespace qelt
