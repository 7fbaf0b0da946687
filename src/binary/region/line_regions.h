// Regions selected through DWARF: source lines (FILE:L[-L]) and every
// out-of-line and inlined instance of functions ("inline:" NAME). Main thread
// only: the binary's DWARF context is not thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "binary/region/addr_range.h"

namespace qelt {

struct dwarf_reader;

// FILE:L or FILE:L-L. `file` views into the region spec; a `first` above `last`
// selects no line.
struct line_range {
  std::string_view file;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Code the line tables attribute to the lines, plus whole inlined bodies
// called from them (`spec` names them in the message when there is none);
// the resolver makes one region of them per enclosing function.
absl::StatusOr<std::vector<addr_range>> line_ranges(const dwarf_reader& dw, std::string_view spec,
                                                    const line_range& lines);

// Every DWARF instance of the functions whose names match `name` (a glob, or
// a substring when it holds no glob character).
absl::StatusOr<std::vector<addr_range>> inline_ranges(const dwarf_reader& dw,
                                                      std::string_view name);

// True when `file` names `path`: it is the whole path or its last whole
// components.
bool path_matches(std::string_view path, std::string_view file);

}  // namespace qelt
