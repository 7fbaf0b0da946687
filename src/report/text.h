// Small pieces shared by the writers of the text report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/cpu_result.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {

// Writes `text` in a foreground colour (bold or not), then resets the colour;
// a text of several lines is coloured and reset line by line, so that every
// newline comes after the reset. The stream adds escape sequences only when
// colours are enabled on it.
void write_coloured(llvm::raw_ostream& out, llvm::raw_ostream::Colors colour, bool bold,
                    std::string_view text);

// The colour a finding of this severity is shown in.
llvm::raw_ostream::Colors severity_colour(severity s);

// The title line that opens a block: `rule` in blue bold, then `text` in
// white bold.
void write_title(llvm::raw_ostream& out, std::string_view rule, std::string_view text);

// The rule of the --find blocks and the region sections.
inline constexpr std::string_view title_rule = "━━ ";

// `text` cut to at most `width` bytes: a longer text keeps its first
// width - 1 bytes and ends in "~".
std::string elide(std::string_view text, size_t width);

// Text taken from a binary or a source file, made safe for a terminal: C0
// and C1 control characters, DEL, the bidirectional embedding, override and
// isolate controls (U+202A-U+202E, U+2066-U+2069) and bytes that are not
// valid UTF-8 are shown as \xNN, one per byte, and a backslash as \\, so a
// hostile name cannot move the cursor, change colours, reorder what follows
// it or forge report lines and escapes. Everything else passes unchanged.
std::string visible(std::string_view text);

// Whether visible(text) is `text` itself: nothing in it needs an escape.
bool is_visible(std::string_view text);

// elide(visible(text), width): the escaping comes first so that the cut
// never splits an escape and the width holds for what the terminal shows.
std::string visible_elided(std::string_view text, size_t width);

// One before/after cell of two builds: "a→b" through `format` (one
// replacement field), green when b < a, red when b > a, white when equal.
void delta_cell(llvm::raw_ostream& out, std::string_view format, uint32_t a, uint32_t b);

// `format` (one replacement field) applied to `text`, padded in display
// columns.
std::string format_cell(std::string_view format, std::string_view text);

}  // namespace qelt
