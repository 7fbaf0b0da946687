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

// The --live values that select a class of registers: "all", "gpr", "vec",
// "mask" (exactly so spelt); any other value is a list of register names.
bool live_class_word(std::string_view text);

// The first name of the --live list `text` that names no register of `t`
// (LLVM's names, in any case; blanks around a name and empty pieces are
// ignored); nullopt when every name is known or `text` is empty or a class
// word.
std::optional<std::string> unknown_live_register(const target& t, std::string_view text);

}  // namespace qelt
