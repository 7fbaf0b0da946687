// The rows of a diff section: value columns, the "=" rule, the change text
// and its colour, and the growth rows of two builds.
#include "report/diff_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "llvm/Support/raw_ostream.h"

namespace qelt {
namespace {

std::string row(double a, double b, std::string_view label, metric_mode mode,
                bool colours = false) {
  std::string s;
  llvm::raw_string_ostream out(s);
  out.enable_colors(colours);
  print_metric_row(out, a, b, label, mode);
  return s;
}

TEST(DiffRows, ValuesChangesAndTheEqualRule) {
  struct row_case {
    double a, b;
    metric_mode mode;
    std::string want;  // the line after the 25 columns of indent and label
  };
  const row_case cases[] = {
      {10, 12, metric_mode::count, "        10        12  +2\n"},
      {12, 10, metric_mode::count, "        12        10  -2\n"},
      {7, 7, metric_mode::count, "         7         7  =\n"},
      {2.5, 3.5, metric_mode::count, "         3         4  +1\n"},  // halves away from zero
      {0, 0, metric_mode::count, "         0         0  =\n"},
      // Rounded to 1.00 and 1.01, and a change that reads +0.00 but is one.
      {1.004, 1.006, metric_mode::cycles, "      1.00      1.01  +0.00\n"},
      {2, 2 + 1e-10, metric_mode::cycles, "      2.00      2.00  =\n"},
      // Values as wide as their columns or wider keep a blank between them.
      {1e12, 1e12 + 100, metric_mode::cycles, " 1000000000000.00 1000000000100.00  =\n"},
      {999999999, 1000000000, metric_mode::count, " 999999999 1000000000  +1\n"},
      {1234567, 1234567.5, metric_mode::cycles, " 1234567.00 1234567.50  +0.50\n"},
      {1.5, 0.1875, metric_mode::sig3, "       1.5     0.188  -1.31\n"},
      {1234567, 3, metric_mode::sig3, "  1.23e+06         3  -1.23e+06\n"},
  };
  for (const row_case& c : cases)
    EXPECT_EQ(row(c.a, c.b, "label", c.mode), "   label                 " + c.want)
        << c.a << " " << c.b;
}

// Cycles per iteration of loops doing different work per iteration: the
// change is judged by the cost per unit of the input.
TEST(DiffRows, ScaledRowsColourByTheCostPerInput) {
  auto scaled = [](double a, double b, double sa, double sb) {
    std::string s;
    llvm::raw_string_ostream out(s);
    out.enable_colors(true);
    print_scaled_row(out, a, b, "  min cycles/iter", {sa, sb, "n"});
    return s;
  };
  const std::string head = "     min cycles/iter ";
  // Four elements per iteration in 3 cycles against one in 1: fewer cycles
  // per iteration, more per element.
  EXPECT_EQ(scaled(3, 1, 0.25, 1),
            head + "          3.00      1.00  \x1b[0;1;31m-2.00\x1b[0m  "
                   "\x1b[0;31m0.75 → 1 cycles/n\x1b[0m\n");
  // The same cycles per iteration over twice the work: "=", yet cheaper.
  EXPECT_EQ(scaled(1, 1, 0.25, 0.125),
            head + "          1.00      1.00  \x1b[0;90m=\x1b[0m  "
                   "\x1b[0;32m0.25 → 0.125 cycles/n\x1b[0m\n");
  // Four times the cycles for four times the work: the same cost, no colour.
  EXPECT_EQ(scaled(1, 4, 1, 0.25),
            head + "          1.00      4.00  \x1b[0;90m+3.00\x1b[0m  "
                   "\x1b[0;90m1 → 1 cycles/n\x1b[0m\n");
}

TEST(DiffRows, ChangeColoursAndLabelWidth) {
  // An increase is red bold, a decrease green bold, no change bright black.
  EXPECT_EQ(row(10, 12, "n", metric_mode::count, true),
            "   n                             10        12  \x1b[0;1;31m+2\x1b[0m\n");
  EXPECT_EQ(row(12, 10, "n", metric_mode::count, true),
            "   n                             12        10  \x1b[0;1;32m-2\x1b[0m\n");
  EXPECT_EQ(row(1, 1, "n", metric_mode::count, true),
            "   n                              1         1  \x1b[0;90m=\x1b[0m\n");
  // A label of 22 bytes fits; one longer is cut to 21 bytes and "~".
  EXPECT_EQ(row(1, 1, "spill ops in registers", metric_mode::count),
            "   spill ops in registers         1         1  =\n");
  // The cut counts bytes ("·" is two), the padding display columns.
  EXPECT_EQ(row(1, 1, "  max cycles/(n·m + n²)", metric_mode::sig3),
            "     max cycles/(n·m + ~          1         1  =\n");
  // Labels with "·" still put the values in their columns.
  EXPECT_EQ(row(1, 1, "cycles/n·m", metric_mode::sig3),
            "   cycles/n·m                     1         1  =\n");
}

growth grows(double least, double most, std::string per = "rdi", std::string label = "n") {
  growth g;
  g.rate = growth_rate{per, label, least, most};
  return g;
}

growth flat(bool unknown) {
  growth g;
  if (unknown) g.unknown_units = {0};
  return g;
}

std::string cycle_rows(std::string_view prefix, const growth& a, const growth& b) {
  std::string s;
  llvm::raw_string_ostream out(s);
  print_cycle_rows(out, prefix, a, b);
  return s;
}

TEST(DiffRows, GrowthRowsOfTwoBuilds) {
  // One row when both rates are single numbers.
  EXPECT_EQ(cycle_rows("", grows(2, 2), grows(1.5, 1.5)),
            "   cycles/n                       2       1.5  -0.5\n");
  // Ends that print alike with three digits are one number.
  EXPECT_EQ(cycle_rows("  ", grows(2.0001, 2.0002), grows(2.0001, 2.0002)),
            "     cycles/n                     2         2  =\n");
  // A range on either side gives the min and max rows.
  EXPECT_EQ(cycle_rows("  ", grows(2, 2), grows(1, 3)),
            "     min cycles/n                 2         1  -1\n"
            "     max cycles/n                 2         3  +1\n");
  // Rates over other inputs, or on one side only: one line in words.
  EXPECT_EQ(cycle_rows("", grows(2, 4), flat(false)),
            "   growth A 2–4 cycles/n · B constant\n");
  EXPECT_EQ(cycle_rows("  ", grows(2, 4), flat(true)),
            "     growth A 2–4 cycles/n · B unknown\n");
  EXPECT_EQ(cycle_rows("", flat(true), grows(3, 3, "rsi", "m")),
            "   growth A unknown · B 3 cycles/m\n");
  EXPECT_EQ(cycle_rows("", grows(1, 1), grows(1, 1, "rsi", "n")),
            "   growth A 1 cycles/n · B 1 cycles/n\n");
  EXPECT_EQ(cycle_rows("", flat(true), flat(false)), "");
}

}  // namespace
}  // namespace qelt
