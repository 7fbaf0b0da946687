#include "report/cycle_texts.h"

#include <gtest/gtest.h>

#include "analysis/region_analysis.h"

namespace qelt {
namespace {

TEST(CycleTexts, ThreeSignificantDigitsRangesAndExcludedUnits) {
  EXPECT_EQ(format_sig3(1234567), "1.23e+06");
  EXPECT_EQ(format_sig3(0.5), "0.5");
  EXPECT_EQ(format_sig3(3), "3");
  // Ends that print alike give one number.
  EXPECT_EQ(cycles_range({"rdi", "n", 2.0001, 2.0002}), "2 cycles/n");
  EXPECT_EQ(cycles_range({"rdi", "n", 2, 3.5}), "2–3.5 cycles/n");

  region_analysis ra;
  ra.units.resize(2);
  ra.units[0].label = "loop@0x10";
  ra.units[1].label = "region";
  EXPECT_EQ(join_excluded(ra, {}), "none");
  EXPECT_EQ(join_excluded(ra, std::vector<uint64_t>{1, 0}), "region, loop@0x10");
}

}  // namespace
}  // namespace qelt
