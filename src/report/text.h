// Small pieces shared by the writers of the text report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/cpu_result.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {

// write_coloured on a stream with colours enabled.
void write_coloured_lines(llvm::raw_ostream& out, llvm::raw_ostream::Colors colour, bool bold,
                          std::string_view text);

// Writes `text` in a foreground colour (bold or not), then resets the colour;
// a text of several lines is coloured and reset line by line, so that every
// newline comes after the reset. The stream adds escape sequences only when
// colours are enabled on it; without them it is the text as it stands,
// written for every cell of every listed instruction, at no call's cost.
inline void write_coloured(llvm::raw_ostream& out, llvm::raw_ostream::Colors colour, bool bold,
                           std::string_view text) {
  if (!out.colors_enabled()) {
    out << llvm::StringRef(text.data(), text.size());
    return;
  }
  write_coloured_lines(out, colour, bold, text);
}

// Short pieces of a line are formatted into a buffer on the stack (or one a
// writer keeps for many lines) and written from there: a string per piece
// would cost an allocation for each one longer than the short-string room.
inline std::string_view view(const fmt::memory_buffer& buf) { return {buf.data(), buf.size()}; }

// One resize and one copy: fmt's own append copies in a loop that checks the
// room left on every round, which costs more than the copy of a short piece.
inline void append(fmt::memory_buffer& buf, std::string_view text) {
  if (text.empty()) return;
  const size_t at = buf.size();
  buf.resize(at + text.size());
  std::memcpy(buf.data() + at, text.data(), text.size());
}

// `value` with `decimals` digits after the point, appended as "{:.Nf}"
// writes it. The figures of the bounds are mostly whole numbers of quarters,
// which have no more decimals than that: their digits are written without
// formatting a float (for one decimal, of halves; for none, of units). The
// rest repeat (the same few figures over and over): each thread formats a
// value once and copies it from then on.
void append_fixed(fmt::memory_buffer& buf, double value, int decimals);

// The digits of `v` in `base` (10 or 16, lower case), as many as it needs.
void append_digits(fmt::memory_buffer& buf, uint64_t v, unsigned base);

// `n` blanks at the end of `buf`.
void append_blanks(fmt::memory_buffer& buf, size_t n);

// An address as "{:#10x}  " spells it, in `buf` (emptied first): "0x" and
// the lower-case hex digits, right-aligned in ten places, and two blanks.
std::string_view address_cell(fmt::memory_buffer& buf, uint64_t address);

// The same cell appended to `buf`.
void append_address_cell(fmt::memory_buffer& buf, uint64_t address);

// `buf` emptied and filled with the formatted text.
template <class... Args>
std::string_view piece(fmt::memory_buffer& buf, fmt::format_string<Args...> format,
                       Args&&... args) {
  buf.clear();
  fmt::format_to(fmt::appender(buf), format, std::forward<Args>(args)...);
  return view(buf);
}

// The formatted text written as write_coloured writes it.
template <class... Args>
void write_formatted(llvm::raw_ostream& out, llvm::raw_ostream::Colors colour, bool bold,
                     fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer buf;
  write_coloured(out, colour, bold, piece(buf, format, std::forward<Args>(args)...));
}

// The formatted text written plain.
template <class... Args>
void write_plain(llvm::raw_ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer buf;
  fmt::format_to(fmt::appender(buf), format, std::forward<Args>(args)...);
  out.write(buf.data(), buf.size());
}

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
