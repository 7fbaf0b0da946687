// Problems that lower layers meet in a file while the run goes on (LLVM's
// warnings about damaged debug information, a split-DWARF file that is not
// read), gathered so that the driver reports each kind once per file with
// a count, however many times it came up. Safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

// At most this many kinds are kept until they are taken; later new kinds are
// dropped.
inline constexpr size_t max_notice_kinds = 1000;

// Records one problem of the file at `path`. Problems whose texts differ
// only in their numbers (offsets, sizes, indices) are of one kind.
void add_notice(std::string_view path, std::string_view text);

// The problems recorded since the last call, one line per file and kind in
// the order each kind first came up, without "qelt: " and newline: "PATH:
// TEXT" with the first text of its kind, followed by " (N times)" when it
// came up N > 1 times. Clears the record.
std::vector<std::string> take_notices();

}  // namespace qelt
