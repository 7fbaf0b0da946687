// The instruction listing that ends a region section: one line per
// instruction of the region with its costs on the first CPU model, its part
// in the limiting bound, live counts, optional live-register lanes, and notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "binary/machine/reg_model.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct region_analysis;
struct report_options;
struct target;

void print_listing(llvm::raw_ostream& out, const region_analysis& ra,
                   const report_options& options);

// The unit names of `s` in ascending unit order, separated by single spaces.
std::string join_regs(const reg_model& rm, const reg_set& s);

}  // namespace qelt
