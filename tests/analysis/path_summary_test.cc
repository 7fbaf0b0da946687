// The bound range and worst path of an estimate, made from its paths.
#include "analysis/path_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace qelt {
namespace {

unit_estimate with_bounds(std::vector<double> bounds) {
  unit_estimate e;
  for (double b : bounds) {
    path_estimate p;
    p.bound = b;
    e.paths.push_back(p);
  }
  return e;
}

TEST(SummarisePaths, RangeAndWorstPath) {
  struct row {
    std::vector<double> bounds;
    double min, max;
    std::optional<uint32_t> worst;
  };
  const row rows[] = {
      {{}, 0, 0, std::nullopt},
      {{3.5}, 3.5, 3.5, 0},
      {{2, 7, 1, 5}, 1, 7, 1},
      // Of equal bounds the first path is the worst.
      {{4, 6, 6, 2}, 2, 6, 1},
      {{0, 0}, 0, 0, 0},
  };
  for (const row& r : rows) {
    unit_estimate e = with_bounds(r.bounds);
    // Left from an earlier summary: a fresh one must not keep any of it.
    e.bound_min = e.bound_max = 99;
    e.worst_path = 42;
    summarise_paths(e);
    EXPECT_EQ(e.bound_min, r.min) << r.bounds.size();
    EXPECT_EQ(e.bound_max, r.max) << r.bounds.size();
    EXPECT_EQ(e.worst_path, r.worst) << r.bounds.size();
  }
}

// A bound that is no number is kept where it stands first, and passed over
// after the first: the reports print what the paths' own comparisons give.
TEST(SummarisePaths, NotANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  unit_estimate first = with_bounds({nan, 2});
  summarise_paths(first);
  EXPECT_TRUE(std::isnan(first.bound_min));
  EXPECT_TRUE(std::isnan(first.bound_max));
  EXPECT_EQ(first.worst_path, 0u);
  unit_estimate later = with_bounds({2, nan, 3});
  summarise_paths(later);
  EXPECT_EQ(later.bound_min, 2);
  EXPECT_EQ(later.bound_max, 3);
  EXPECT_EQ(later.worst_path, 2u);
}

}  // namespace
}  // namespace qelt
