// The address ranges that the range-based region forms collect before they
// become regions: source lines, DWARF instances and address specs.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

namespace qelt {

struct section;

// Working record of the range-based forms: (section index, lo, hi exclusive).
// Compares lexicographically.
using addr_range = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;

// Section index meaning "unknown" (what DWARF gives in linked executables).
inline constexpr std::uint64_t unknown_section = ~std::uint64_t{0};

// Appends [lo, hi) of section `section_index` to `out` when lo < hi. An
// unknown index (unknown_section) is replaced by the first code section that
// contains lo; an index past the section table adds nothing.
void add_range(const std::vector<section>& sections, std::vector<addr_range>& out,
               std::uint64_t lo, std::uint64_t hi, std::uint64_t section_index);

}  // namespace qelt
