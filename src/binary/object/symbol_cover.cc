#include "binary/object/symbol_cover.h"

#include <algorithm>
#include <string_view>

#include "binary/object/binary.h"

namespace qelt {

namespace {

bool stub_section(std::string_view name) {
  return name.starts_with(".plt") || name == "__stubs" || name == "__stub_helper";
}

// Functions are not aligned beyond a cache line, so a longer gap is code.
constexpr uint64_t max_padding_alignment = 64;

}  // namespace

code_cover code_cover_of(const binary& bin) {
  code_cover cover;
  for (const symbol& s : bin.symbols) cover.any_function |= s.is_function;
  // Symbols are sorted by section and address: one walk over them visits
  // each section's functions in order.
  auto sym = bin.symbols.begin();
  for (uint32_t index = 0; index < bin.sections.size(); ++index) {
    const section& sec = bin.sections[index];
    while (sym != bin.symbols.end() && sym->section < index) ++sym;
    if (!sec.is_text || stub_section(sec.name)) continue;
    const uint64_t end = section_end(sec);
    const uint64_t padding = std::min(sec.alignment, max_padding_alignment);
    cover.code_bytes += end - sec.address;
    uint64_t covered_to = sec.address;
    auto gap_to = [&](uint64_t at) {
      at = std::min(at, end);
      if (at > covered_to && at - covered_to >= padding) cover.uncovered += at - covered_to;
    };
    // What follows a function without a size of its own, up to the next
    // one, is its (the tables after a hand-written function's code), not
    // code that no symbol names.
    bool after_sizeless = false;
    for (; sym != bin.symbols.end() && sym->section == index; ++sym) {
      if (!sym->is_function) continue;
      if (after_sizeless) covered_to = std::max(covered_to, std::min(end, sym->address));
      gap_to(sym->address);
      // Loading keeps every size inside its section, so this cannot wrap.
      covered_to = std::max(covered_to, std::min(end, sym->address + sym->size));
      after_sizeless = sym->size_filled;
    }
    if (after_sizeless) covered_to = end;
    gap_to(end);
  }
  return cover;
}

}  // namespace qelt
