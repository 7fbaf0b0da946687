// The source lines interleaved into a --source listing, and the run-wide
// cache of source files they come from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "binary/dwarf.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct func;

// Files larger than this are not read: their lines show empty texts.
inline constexpr uint64_t max_source_file_bytes = 64ull << 20;

// The lines of the file at `path` (whitespace stripped at both ends), read on
// the path's first lookup and kept until the process ends. A file that
// cannot be read, is not a regular file or exceeds max_source_file_bytes has
// no lines, and is not tried again. Main thread only.
std::span<const std::string> source_file_lines(const std::string& path);

// Before the instruction at `address`: when its source line differs from
// `previous`, writes the line (and, on the first line of a listing or a
// change of function, the function's name) and makes it the previous line.
void print_source_step(llvm::raw_ostream& out, const func& f, uint64_t address,
                       std::optional<source_line>& previous);

}  // namespace qelt
