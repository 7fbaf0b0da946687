// Lookups by name in a loaded binary, for the tests of loading and labels.
#pragma once

#include <cstdint>
#include <string_view>

#include "binary/binary.h"
#include "gtest/gtest.h"

namespace qelt {

// The first match wins. The result points into bin.sections, so it is valid only while that vector
// is unchanged.
inline const section* section_named(const binary& bin, std::string_view name) {
  for (const section& sec : bin.sections)
    if (sec.name == name) return &sec;
  return nullptr;
}

// A missing section is a non-fatal failure: the caller goes on and gets UINT32_MAX, which it must
// not use as an index.
inline uint32_t section_index(const binary& bin, std::string_view name) {
  const section* sec = section_named(bin, name);
  EXPECT_NE(sec, nullptr) << name;
  return sec ? static_cast<uint32_t>(sec - bin.sections.data()) : UINT32_MAX;
}

inline const symbol* symbol_named(const binary& bin, std::string_view name) {
  for (const symbol& sym : bin.symbols)
    if (sym.name == name) return &sym;
  return nullptr;
}

// Tells duplicates apart, which symbol_named() hides by returning the first.
inline size_t count_named(const binary& bin, std::string_view name) {
  size_t n = 0;
  for (const symbol& sym : bin.symbols) n += sym.name == name;
  return n;
}

}  // namespace qelt
