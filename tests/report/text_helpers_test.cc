#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "binary/machine/cpu.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/report.h"
#include "report/report_options.h"
#include "report/text.h"

namespace qelt {
namespace {

// The conventions every writer relies on: widths count display columns, so
// "−", "·", "→" and "≤" take one column each; elision counts bytes.
TEST(TextHelpers, WidthsCountDisplayColumns) {
  struct width_case {
    std::string format;
    std::string text;
    std::string want;
  };
  const width_case cases[] = {
      {"{:>5}", "−n", "   −n"},
      {"{:>5}", "2·n", "  2·n"},
      {"{:>5}", "≤ n", "  ≤ n"},
      {"{:>7}", "1→2", "    1→2"},
      {"{:<4}|", "·", "·   |"},
      {"{:>3}", "12345", "12345"},  // never cut
  };
  for (const width_case& c : cases) EXPECT_EQ(format_cell(c.format, c.text), c.want) << c.text;
  // Elision counts bytes: a cut may fall inside a multi-byte character.
  EXPECT_EQ(elide("a·b", 3), "a\xc2~");
}

TEST(TextHelpers, VisibleShowsControlCharacters) {
  struct visible_case {
    std::string text;
    std::string want;
  };
  const visible_case cases[] = {
      {"plain name", "plain name"},
      {"a\x1b[31mred", "a\\x1b[31mred"},
      {"two\nlines\r", "two\\x0alines\\x0d"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 \xc2\x9b", "c1 \\xc2\\x85 \\xc2\\x9b"},  // NEL and CSI
      {"keep ━━ → · − ≤ é", "keep ━━ → · − ≤ é"},
      {"bad \xff\xc2", "bad \\xff\\xc2"},  // not UTF-8
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      // Bidirectional embeddings, overrides and isolates, and their pops;
      // the characters just outside both ranges pass.
      {"rlo \u202e gnp.exe", "rlo \\xe2\\x80\\xae gnp.exe"},
      {"\u202a\u202d\u2066\u2069", "\\xe2\\x80\\xaa\\xe2\\x80\\xad\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a"},
      // A backslash is doubled: a literal \x1b differs from an escaped ESC.
      {"lit\\x1b", "lit\\\\x1b"},
      {"\\\x1b", "\\\\\\x1b"},
  };
  for (const visible_case& c : cases) EXPECT_EQ(visible(c.text), c.want) << c.want;
  // Escaping comes before the cut, so the width holds for what is shown.
  EXPECT_EQ(visible_elided("\x1b\x1b", 6), "\\x1b\\~");
}

// A figure is formatted once per thread and copied after: the copy is what
// the format gives, for every precision, on the first and on later calls.
TEST(TextHelpers, FixedFiguresAreThoseOfTheFormat) {
  const double values[] = {0.0, -0.0, 0.125, 0.375, 1.005, 2.5, 3.5, -7.25, 123456789.125,
                           1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (int round = 0; round < 2; ++round)
    for (double v : values) {
      fmt::memory_buffer buf;
      append_fixed(buf, v, 0);
      append(buf, "|");
      append_fixed(buf, v, 1);
      append(buf, "|");
      append_fixed(buf, v, 2);
      EXPECT_EQ(std::string(view(buf)), qelt::format("{:.0f}|{:.1f}|{:.2f}", v, v, v)) << v;
    }
}

// Plain text is passed over many bytes at a time (sixteen, or a word of
// eight), and its last bytes as the piece that ends it: every byte value, at
// every place of a text of every length up to more than two such steps, is
// found as the byte alone would be.
TEST(TextHelpers, EveryByteIsLookedAtWherever) {
  for (int c = 0; c < 256; ++c) {
    const bool plain = c >= 0x20 && c < 0x7f && c != '\\';
    for (size_t size = 1; size <= 35; ++size)
      for (size_t at = 0; at < size; ++at) {
        std::string text(size, 'a');
        text[at] = char(c);
        ASSERT_EQ(is_visible(text), plain) << c << " at " << at << " of " << size;
        if (plain) continue;
        // What comes before it passes unchanged.
        ASSERT_EQ(visible(text).substr(0, at), text.substr(0, at))
            << c << " at " << at << " of " << size;
      }
  }
}

TEST(TextHelpers, AddressCellIsTheFormatsSpelling) {
  fmt::memory_buffer buf;
  for (uint64_t a : {uint64_t{0}, uint64_t{1}, uint64_t{0xf}, uint64_t{0x10}, uint64_t{0x1234567},
                     uint64_t{0x12345678}, uint64_t{0xffffffff}, uint64_t{1} << 32,
                     (uint64_t{1} << 40) + 5, ~uint64_t{0}}) {
    SCOPED_TRACE(a);
    append(buf, "stale");
    EXPECT_EQ(address_cell(buf, a), qelt::format("{:#10x}  ", a));
  }
  // Every count of digits, each digit and letter in every place, after text
  // already in the buffer.
  for (unsigned digits = 1; digits <= 16; ++digits)
    for (uint64_t pattern : {uint64_t{0xfedcba9876543210}, uint64_t{0x0123456789abcdef}}) {
      const uint64_t a = digits == 16 ? pattern : pattern >> (4 * (16 - digits));
      SCOPED_TRACE(a);
      buf.clear();
      append(buf, "lead");
      append_address_cell(buf, a);
      EXPECT_EQ(std::string(view(buf)), qelt::format("lead{:#10x}  ", a));
    }
}

TEST(TextHelpers, DeltaCellColourFollowsTheChange) {
  struct delta_case {
    uint32_t a, b;
    std::string format;
    std::string plain;
    std::string colour;  // escape sequence that opens the cell
  };
  const delta_case cases[] = {
      {0, 0, "{:>5}", "  0→0", "\x1b[0;37m"},
      {5, 3, "{:>5}", "  5→3", "\x1b[0;32m"},
      {3, 5, "{:>5}", "  3→5", "\x1b[0;31m"},
      {1, 2, " {:>7}", "     1→2", "\x1b[0;31m"},
      {4000000000u, 4000000001u, "{:>13}", "4000000000→4000000001", "\x1b[0;31m"},
  };
  for (const delta_case& c : cases) {
    std::string plain, coloured;
    llvm::raw_string_ostream p(plain), col(coloured);
    col.enable_colors(true);
    delta_cell(p, c.format, c.a, c.b);
    delta_cell(col, c.format, c.a, c.b);
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(coloured, c.colour + c.plain + "\x1b[0m");
  }
}

TEST(TextHelpers, CpuHeaderLinesAndEmptyOverview) {
  cpu_model shared;
  shared.name = "fastcpu";
  shared.model_of = "oldcpu";
  shared.dispatch_width = 5;
  shared.dispatch_override = true;
  cpu_model own;
  own.name = "plaincpu";
  const cpu_model* cpus[] = {&shared, &own};
  std::string text;
  llvm::raw_string_ostream out(text);
  report_input overview;
  overview.cpus = cpus;
  overview.overview = true;
  print_report(out, overview);
  EXPECT_EQ(text,
            "   cpu fastcpu  sched model shared with oldcpu (no dedicated LLVM model)"
            "  dispatch width 5 (overrides model)\n"
            "   cpu plaincpu\n"
            "\n"
            "         addr  bytes  insns loops spill st/ld/lp  peak gpr  peak vec  warn  function\n"
            "   0 functions  0 B  0 insns  spills 0/0  warnings 0\n");

  // Without CPU models the body still opens with its own empty line.
  text.clear();
  report_options top0;
  top0.top = 0;
  report_input none;
  none.overview = true;
  none.options = top0;
  print_report(out, none);
  EXPECT_EQ(text.substr(0, 1), "\n");
  EXPECT_EQ(text.find("more"), std::string::npos);
}

// The bounds' figures written without formatting a float where they are
// whole quarters (halves, units) read as "{:.Nf}" writes them, whatever the
// value: the table's first rows take that way, the others fmt's.
TEST(TextHelpers, FixedFiguresReadAsFormatted) {
  const double values[] = {0.0,    0.25,   0.5,     0.75,   1.0,     2.75,   12.5,
                           1e11,   1e11 + 0.25, 0.125, 0.3333333, 1.0 / 3, 2.675, 0.05,
                           0.95,   -0.0,   -1.25,   1e12,   1e15 + 0.5, 1e300,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values)
    for (int decimals = 0; decimals <= 2; ++decimals) {
      fmt::memory_buffer buf;
      append(buf, "x");
      append_fixed(buf, v, decimals);
      EXPECT_EQ(std::string(view(buf)), "x" + fmt::format("{:.{}f}", v, decimals))
          << v << " " << decimals;
    }
  fmt::memory_buffer buf;
  append_fixed(buf, 2.75, 2);
  EXPECT_EQ(std::string(view(buf)), "2.75");
}

}  // namespace
}  // namespace qelt
