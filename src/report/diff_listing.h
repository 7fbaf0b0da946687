// The side-by-side listing that ends a diff section: the instructions of
// build A on the left and build B on the right, lined up by their alignment,
// long aligned runs shortened to their first and last three rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/compare/align_insns.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct func;
struct region_analysis;
struct report_options;

// The width of one cell for a --width: (width - 8) / 2 from 70 on, else 30.
uint32_t side_half_width(uint32_t width);

// One cell of `half` columns: "address live-vec text" of instruction
// list[position] of `f`, cut and padded; blank without a position.
std::string side_cell(uint32_t half, const func& f, std::span<const uint32_t> list,
                      std::optional<int32_t> position);

// Writes the listing of `a` and `b` lined up by `alignment` (none: the
// streams were too different to align); nothing when the listing option is
// off. `differs` marks the aligned steps whose two instructions are
// different code (aligned_code_differs), which show as "~" rows.
void print_diff_listing(llvm::raw_ostream& out, const region_analysis& a,
                        const region_analysis& b,
                        const std::optional<std::vector<align_op>>& alignment,
                        const report_options& options, const std::vector<bool>& differs = {});

}  // namespace qelt
