// The records of a loaded file's code sections and symbols, which the
// binary holds and the symbol table's reading makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llvm/ADT/ArrayRef.h"

namespace qelt {

struct section {
  // The name as the object file gives it; empty when it cannot be read.
  std::string name;
  // 0 for the sections of relocatable ELF objects.
  uint64_t address = 0;
  uint64_t size = 0;
  // A power of two: the largest one not above the file's value, 1 for 0.
  uint64_t alignment = 1;
  // The section's bytes, a view into the binary's buffer; code sections only,
  // empty for every other section and when the bytes cannot be read.
  llvm::ArrayRef<uint8_t> contents;
  // The section holds code; consumers test this before decoding anything.
  bool is_text = false;
};

// The first address past a section, saturated: a corrupt section near the top
// of the address space ends at 2^64 - 1 rather than wrapping.
inline uint64_t section_end(const section& sec) {
  uint64_t end = sec.address + sec.size;
  return end < sec.address ? UINT64_MAX : end;
}

// The code section holding `address`, when one does (an index into
// `sections`).
inline std::optional<uint32_t> text_section_at(const std::vector<section>& sections,
                                               uint64_t address) {
  for (uint32_t k = 0; k < sections.size(); ++k) {
    const section& sec = sections[k];
    if (sec.is_text && address >= sec.address && address < section_end(sec)) return k;
  }
  return std::nullopt;
}

// The texts of a symbol are views: its name and suffix into the file's own
// string table, its demangled name and stem into the binary's `symbol_texts`
// (or into the name, where demangling leaves it as it is). A large binary has
// hundreds of thousands of symbols, and four strings of their own each cost
// more than the rest of its tables.
struct symbol {
  // Cleaned name: a Mach-O leading "_" dropped, cut at the first "@".
  std::string_view name;
  // `name` through the demangler (equal to it when not mangled); empty for
  // marker symbols.
  std::string_view demangled;
  // The demangled part of `name` before its first "." after the first
  // character, when there is such a "."; empty otherwise, where the stem is
  // `demangled` itself (one name of every function would else be held
  // twice). Read it through symbol_stem.
  std::string_view stem;
  // The rest of `name` from that "." on (".cold", ".constprop.0"); empty when
  // there is no such "." and for marker symbols.
  std::string_view suffix;
  // For relocatable objects, the offset in the section (plus the section's
  // address, which is 0 for ELF).
  uint64_t address = 0;
  // The ELF symbol size (0 for other formats); a function symbol of size 0 is
  // sized up to the next function or the end of its section while loading.
  // Never reaches past the end of its section (a corrupt symbol that starts
  // past it has size 0).
  uint64_t size = 0;
  // Index into `binary::sections`; always a code section.
  uint32_t section = 0;
  // False for marker symbols ("qelt.begin.", "qelt.end.", "qelt.opaque.",
  // "qelt.ec.").
  bool is_function = false;
  // The file gave no size: loading sized the function, up to the next
  // function or the end of its section, or, in an ELF file, to the end of the
  // code its entry reaches (binary/object/code_extent.h).
  bool size_filled = false;
};

// The demangled part of the symbol's name before its first "." after the
// first character: `stem`, or `demangled` when `stem` is empty (no such ".";
// empty for marker symbols).
inline std::string_view symbol_stem(const symbol& s) {
  return s.stem.empty() ? s.demangled : s.stem;
}

}  // namespace qelt
