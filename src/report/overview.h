// The whole-binary overview of one build: one row per function, sorted by
// --sort, at most --top rows, then a totals line.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/region_summary.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct region_analysis;
struct report_options;

void print_overview(llvm::raw_ostream& out, std::span<const region_analysis> regions,
                    const report_options& options);

// The row order of the overview: region indices sorted by the --sort text
// ("size", "spills", "pressure", "warn", "name"; anything else is address
// order: section, then start address).
std::vector<uint32_t> overview_order(std::span<const region_analysis> regions,
                                     std::span<const region_summary> summaries,
                                     std::string_view sort);

}  // namespace qelt
