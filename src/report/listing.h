// The instruction listing that ends a region section: one line per
// instruction of the region with its costs on the first CPU model, its part
// in the limiting bound, live counts, optional live-register lanes, and notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace llvm {
class raw_ostream;
}

namespace qelt {

struct region_analysis;
struct report_options;
struct target;

void print_listing(llvm::raw_ostream& out, const region_analysis& ra,
                   const report_options& options);

}  // namespace qelt
