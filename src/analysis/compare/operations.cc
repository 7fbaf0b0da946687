#include "analysis/compare/operations.h"

#include <algorithm>
#include <array>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "binary/object/binary.h"
#include "binary/decode/func.h"
#include "llvm/MC/MCInstrInfo.h"

namespace qelt {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void erase_all(std::string& s, std::string_view part) {
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at))
    s.erase(at, part.size());
}

bool strip_suffix(std::string& s, std::string_view suffix) {
  if (!std::string_view(s).ends_with(suffix)) return false;
  s.resize(s.size() - suffix.size());
  return true;
}

}  // namespace

opcode_parts opcode_parts_of(std::string_view name) {
  const size_t split =
      std::find_if(name.begin(), name.end(), is_lower) - name.begin();
  opcode_parts p{std::string(name.substr(0, split)), std::string(name.substr(split))};
  // JCC_1 and JCC_4, JMP_1 and JMP_4: the displacement size only.
  if ((p.base.starts_with("JCC_") || p.base.starts_with("JMP_")) && p.base.size() == 5 &&
      is_digit(p.base.back()))
    p.base.resize(3);
  // Vector widths mark only VEX and EVEX names; no legacy name ends in one.
  if (p.base.starts_with('V'))
    for (std::string_view width : {"Z128", "Z256", "Z", "Y"})
      if (strip_suffix(p.base, width)) break;
  // The reversed register encoding, the EVEX-promoted form and the intrinsic
  // form of a scalar operation encode the same instruction.
  for (std::string_view mark : {"_REV", "_EVEX", "_Int"}) erase_all(p.form, mark);
  // Masking (merge or zero) keeps the operation.
  if (!strip_suffix(p.form, "kz")) strip_suffix(p.form, "k");
  // Immediate sizes: ri8 and ri32 are one form. Other digits are operand
  // widths (MOVSX64rr8, MOVSX64rr32) and stay.
  std::string form;
  bool after_i = false;
  for (char c : p.form) {
    if (after_i && is_digit(c)) continue;
    after_i = c == 'i';
    form += c;
  }
  p.form = std::move(form);
  return p;
}

std::vector<uint32_t> operation_ids(const llvm::MCInstrInfo& mii) {
  const unsigned n = mii.getNumOpcodes();
  std::vector<opcode_parts> parts;
  parts.reserve(n);
  absl::flat_hash_set<std::string> legacy;
  for (unsigned op = 0; op < n; ++op) {
    const llvm::StringRef name = mii.getName(op);
    parts.push_back(opcode_parts_of(std::string_view(name.data(), name.size())));
    if (!name.starts_with("V")) legacy.insert(parts.back().base);
  }
  absl::flat_hash_map<std::string, uint32_t> first;
  std::vector<uint32_t> ids(n);
  for (unsigned op = 0; op < n; ++op) {
    opcode_parts& p = parts[op];
    // A VEX or EVEX form of a legacy operation is that operation.
    if (p.base.starts_with('V') && legacy.contains(absl::string_view(p.base).substr(1)))
      p.base.erase(0, 1);
    ids[op] = first.try_emplace(p.base + ' ' + p.form, op).first->second;
  }
  return ids;
}

uint32_t operation_of(const func& f, const insn& in) {
  const uint32_t op = in.inst.getOpcode();
  if (!f.binary || !f.binary->target || !f.binary->target->mii) return op;
  // Every x86 target of one LLVM shares one instruction table.
  static const std::vector<uint32_t> ids = operation_ids(*f.binary->target->mii);
  return op < ids.size() ? ids[op] : op;
}

std::string operation_family(std::string_view opcode_name) {
  opcode_parts p = opcode_parts_of(opcode_name);
  std::string base = std::move(p.base);
  // The VEX and EVEX forms are the legacy ones here, whatever the table.
  if (base.size() > 1 && base.front() == 'V') base.erase(0, 1);
  auto vector_move = [&] {
    for (std::string_view m : {"MOVUPS", "MOVAPS", "MOVUPD", "MOVAPD", "MOVSS", "MOVSD", "LDDQU"})
      if (base == m) return true;
    return base.starts_with("MOVDQU") || base.starts_with("MOVDQA");
  };
  auto ends_with = [&](std::string_view tail) {
    return base.size() > tail.size() + 1 && std::string_view(base).ends_with(tail);
  };
  if (vector_move()) {
    base = "MOVV";
  } else if (ends_with("PS") || ends_with("PD") || ends_with("SS") || ends_with("SD")) {
    base.resize(base.size() - 2);
  } else if (base.size() > 3 && base.front() == 'P' &&
             (ends_with("B") || ends_with("W") || ends_with("D") || ends_with("Q"))) {
    base.pop_back();
  }
  return base + ' ' + p.form;
}

namespace {

// Per opcode of the instruction table, the lowest opcode of the same family.
std::vector<uint32_t> family_ids(const llvm::MCInstrInfo& mii) {
  const unsigned n = mii.getNumOpcodes();
  absl::flat_hash_map<std::string, uint32_t> first;
  std::vector<uint32_t> ids(n);
  for (unsigned op = 0; op < n; ++op) {
    const llvm::StringRef name = mii.getName(op);
    ids[op] = first.try_emplace(operation_family(std::string_view(name.data(), name.size())), op)
                  .first->second;
  }
  return ids;
}

}  // namespace

uint32_t family_of(const func& f, const insn& in) {
  const uint32_t op = in.inst.getOpcode();
  if (!f.binary || !f.binary->target || !f.binary->target->mii) return op;
  static const std::vector<uint32_t> ids = family_ids(*f.binary->target->mii);
  return op < ids.size() ? ids[op] : op;
}

}  // namespace qelt
