// Findings that follow register values through a loop or a block: moves that
// serve no purpose, values converted out of a register class and straight
// back, false dependencies on a destination, and partial-register writes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/findings/finding_context.h"

namespace qelt {

// Where the value of a register read in a loop comes from.
enum class writer_kind : uint8_t {
  none = 0,          // nothing in the loop writes it
  zero_idiom = 1,    // the writer found breaks the dependency
  same_pass = 2,     // written earlier in the same iteration
  loop_carried = 3,  // written only at or after the reader: previous iteration
};

// The writer of `unit` nearest before instruction `i` in its innermost loop's
// address order, else the loop's last writer (i itself included). `i` must
// lie in a loop.
writer_kind nearest_writer(const std::vector<insn>& insns, const std::vector<loop>& loops,
                           uint32_t i, unsigned unit);

// Opcodes that read their destination although their result does not depend
// on it, and the tuning feature (or CPU) that says so.
struct false_dep_row {
  std::string_view name;
  std::array<std::string_view, 4> prefixes;
};

inline constexpr std::array<false_dep_row, 8> false_dep_table{{
    {"false-deps-popcnt", {"POPCNT", "", "", ""}},
    {"false-deps-lzcnt-tzcnt", {"LZCNT", "TZCNT", "", ""}},
    {"false-deps-perm", {"VPERMD", "VPERMQ", "VPERMPS", "VPERMPD"}},
    {"false-deps-range", {"VRANGE", "", "", ""}},
    {"false-deps-getmant", {"VGETMANT", "", "", ""}},
    {"false-deps-mullq", {"VPMULLQ", "", "", ""}},
    {"false-deps-mulc", {"VFMULC", "VFCMULC", "", ""}},
    {"Zen 5 TZCNT/BLS* dependency", {"TZCNT", "BLSI", "BLSR", "BLSMSK"}},
}};

void find_redundant_moves(finding_ctx& c);
void find_mask_roundtrips(finding_ctx& c);
void find_merge_false_deps(finding_ctx& c);
// The table rows that apply to the CPU, in table order.
void find_table_false_deps(finding_ctx& c);
void check_false_deps(finding_ctx& c, const false_dep_row& row);
void find_partial_writes(finding_ctx& c);

}  // namespace qelt
