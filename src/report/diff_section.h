// The diff section of one pair of regions of two builds: where the two
// functions are, their counters side by side, whether the code is the same,
// per CPU model the growth and the bounds of the matched loops and paths, the
// mnemonics whose counts changed, and the side-by-side listing.
#pragma once

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct region_analysis;
struct region_comparison;
struct report_options;

// `c`: the comparison of `a` with `b`; `by_position`: the two regions
// share no name and were paired by their places among the leftovers.
void print_region_diff(llvm::raw_ostream& out, const region_analysis& a,
                       const region_analysis& b, const region_comparison& c,
                       const report_options& options, bool by_position = false);

}  // namespace qelt
