// Small pieces shared by the writers of the text report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "llvm/Support/raw_ostream.h"

namespace qelt {

// Writes `text` in a foreground colour (bold or not), then resets the colour.
// The stream adds escape sequences only when colours are enabled on it.
void write_coloured(llvm::raw_ostream& out, llvm::raw_ostream::Colors colour, bool bold,
                    std::string_view text);

// The title line that opens a block: `rule` in blue bold, then `text` in
// white bold.
void write_title(llvm::raw_ostream& out, std::string_view rule, std::string_view text);

// The rule of the --find blocks and the region sections.
inline constexpr std::string_view title_rule = "━━ ";

// `text` cut to at most `width` bytes: a longer text keeps its first
// width - 1 bytes and ends in "~".
std::string elide(std::string_view text, size_t width);

}  // namespace qelt
