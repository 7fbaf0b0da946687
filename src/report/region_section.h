// The section of one analysed region in the text report: title, counters,
// one block per CPU model (cost sources, growth, units with their trips and
// bounds, findings), then the instruction listing.
#pragma once

#include <string_view>

#include "analysis/cpu_result.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct region_analysis;
struct report_options;

void print_region(llvm::raw_ostream& out, const region_analysis& ra,
                  const report_options& options);

// One bound cell of a path line: "latency 2.00 suffix", yellow bold when it
// is the path's limiter, else white.
void cost_cell(llvm::raw_ostream& out, const path_estimate& p, limiter kind,
               std::string_view suffix, double value);

}  // namespace qelt
