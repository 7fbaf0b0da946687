// The side-by-side listing of two builds on hand-written functions: cell
// widths, aligned runs written whole or shortened, a replaced instruction,
// streams too different to align, and --nolisting.
#include "report/diff_listing.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>

#include "analysis/compare/align_insns.h"
#include "analysis/region_analysis.h"
#include "absl/strings/str_split.h"
#include "llvm/Support/raw_ostream.h"
#include "report/report_options.h"
#include "support/loaded.h"
#include "support/whole_region.h"

namespace qelt {
namespace {

// The first `count` instructions of `name` in the fixture (all when -1).
region_analysis region_of(const std::string& fixture, const std::string& name,
                          int count = -1) {
  const binary* bin = test::load_fixture(fixture);
  if (!bin) return {};
  region_analysis ra = test::whole_region(test::analysed(*bin, name), name);
  if (count >= 0) ra.insns.resize(size_t(count));
  return ra;
}

std::string listing(const region_analysis& a, const region_analysis& b, uint32_t width,
                    bool on = true) {
  std::string s;
  llvm::raw_string_ostream out(s);
  report_options o;
  o.width = width;
  o.listing = on;
  print_diff_listing(out, a, b, align_insns(a, b), o);
  return s;
}

TEST(DiffListing, HalfWidthAndCells) {
  EXPECT_EQ(side_half_width(0), 30u);
  EXPECT_EQ(side_half_width(69), 30u);
  EXPECT_EQ(side_half_width(70), 31u);
  EXPECT_EQ(side_half_width(71), 31u);
  EXPECT_EQ(side_half_width(110), 51u);

  region_analysis a = region_of("rp_diff_a.o", "lane");
  ASSERT_TRUE(a.func);
  EXPECT_EQ(side_cell(30, *a.func, a.insns, 2), "       4  0 imul eax, edx     ");
  EXPECT_EQ(side_cell(30, *a.func, a.insns, std::nullopt), std::string(30, ' '));
  // Longer than the cell: cut to half - 1 bytes and "~".
  EXPECT_EQ(side_cell(20, *a.func, a.insns, 2), "       4  0 imul ea~");
  // A position outside the list is a blank cell, not a read past its end.
  EXPECT_EQ(side_cell(12, *a.func, a.insns, 99), std::string(12, ' '));
  EXPECT_EQ(side_cell(12, *a.func, a.insns, -1), std::string(12, ' '));
}

TEST(DiffListing, RunsOfEightAreWholeAndOfNineShortened) {
  region_analysis eight = region_of("rp_diff_a.o", "lane", 8);
  region_analysis nine = region_of("rp_diff_a.o", "lane", 9);
  ASSERT_TRUE(eight.func && nine.func);

  const std::string rows8_69 =
      "\n"
      "          0  0 mov eax, edi       │        0  0 mov eax, edi      \n"
      "          2  0 add eax, esi       │        2  0 add eax, esi      \n"
      "          4  0 imul eax, edx      │        4  0 imul eax, edx     \n"
      "          7  0 sub eax, ecx       │        7  0 sub eax, ecx      \n"
      "          9  0 xor eax, r8d       │        9  0 xor eax, r8d      \n"
      "          c  0 and eax, r9d       │        c  0 and eax, r9d      \n"
      "          f  0 or eax, edi        │        f  0 or eax, edi       \n"
      "         11  0 shl eax, 0x2       │       11  0 shl eax, 0x2      \n";
  EXPECT_EQ(listing(eight, eight, 69), rows8_69);

  const std::string rows9_70 =
      "\n"
      "          0  0 mov eax, edi        │        0  0 mov eax, edi       \n"
      "          2  0 add eax, esi        │        2  0 add eax, esi       \n"
      "          4  0 imul eax, edx       │        4  0 imul eax, edx      \n"
      "     ... 3 aligned ...\n"
      "          f  0 or eax, edi         │        f  0 or eax, edi        \n"
      "         11  0 shl eax, 0x2        │       11  0 shl eax, 0x2       \n"
      "         14  0 lea eax, [rax + rs~ │       14  0 lea eax, [rax + rs~\n";
  EXPECT_EQ(listing(nine, nine, 70), rows9_70);

  // The default width: every row is 3 + 51 + 3 + 51 columns.
  const std::string s = listing(nine, nine, 110);
  std::vector<std::string> lines = absl::StrSplit(s, '\n');
  ASSERT_EQ(lines.size(), 9u) << s;
  EXPECT_EQ(lines[4], "     ... 3 aligned ...");
  for (size_t i : {1, 2, 3, 5, 6, 7}) {
    EXPECT_EQ(lines[i].size(), 3u + 51 + 5 + 51) << lines[i];  // "│" is three bytes
    EXPECT_EQ(lines[i].substr(54, 5), " │ ") << lines[i];
  }
  EXPECT_EQ(lines[8], "");
}

TEST(DiffListing, ReplacedInstructionIsARemovalThenAnAddition) {
  region_analysis a = region_of("rp_diff_a.o", "lane");
  region_analysis b = region_of("rp_diff_b.o", "lane");
  ASSERT_TRUE(a.func && b.func);
  EXPECT_EQ(listing(a, b, 69),
            "\n"
            "          0  0 mov eax, edi       │        0  0 mov eax, edi      \n"
            "          2  0 add eax, esi       │        2  0 add eax, esi      \n"
            "          4  0 imul eax, edx      │        4  0 imul eax, edx     \n"
            "     ... 3 aligned ...\n"
            "          f  0 or eax, edi        │        f  0 or eax, edi       \n"
            "         11  0 shl eax, 0x2       │       11  0 shl eax, 0x2      \n"
            "         14  0 lea eax, [rax + r~ │       14  0 lea eax, [rax + r~\n"
            " -       17  0 add eax, 0x1       │                               \n"
            " +                                │       17  0 sub eax, 0x1      \n"
            "         1a  0 ret                │       1a  0 ret               \n");

  // With colours the rows differ from the aligned ones in their marks and
  // cell colours only.
  std::string s;
  llvm::raw_string_ostream out(s);
  out.enable_colors(true);
  report_options o;
  print_diff_listing(out, a, b, align_insns(a, b), o);
  EXPECT_NE(s.find("\x1b[0;1;31m - \x1b[0m\x1b[0;31m      17  0 add eax, 0x1"), std::string::npos)
      << s;
  EXPECT_NE(s.find("\x1b[0;1;32m + \x1b[0m\x1b[0;31m" + std::string(51, ' ') + "\x1b[0m"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\x1b[0;90m   \x1b[0m      1a  0 ret"), std::string::npos) << s;
}

TEST(DiffListing, TooDifferentToAlignAndNoListing) {
  region_analysis a = region_of("rp_diff_a.o", "lane", 0);
  ASSERT_TRUE(a.func);
  // 3001 instructions against none: one edit more than the alignment allows.
  auto many = std::make_shared<func>();
  many->insns.resize(3001);
  region_analysis b;
  b.func = many;
  b.insns.resize(3001);
  std::iota(b.insns.begin(), b.insns.end(), 0u);
  EXPECT_EQ(listing(a, b, 110), "   (instruction streams too different to align)\n");
  EXPECT_EQ(listing(a, b, 110, false), "");

  b.insns.resize(3000);
  std::string s = listing(a, b, 110);
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 3001) << s.substr(0, 300);
  // Two empty regions: an empty alignment, no rows.
  EXPECT_EQ(listing(a, a, 110), "\n");
}

}  // namespace
}  // namespace qelt
