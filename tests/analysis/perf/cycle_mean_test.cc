// The cycle of greatest mean: small graphs whose best cycle is known, and
// the answer a closed walk whose weights give its mean.
#include "analysis/perf/cycle_mean.h"

#include <gtest/gtest.h>

#include <vector>

namespace qelt {
namespace {

struct graph_case {
  const char* name;
  uint32_t vertices;
  std::vector<weighted_edge> edges;
  std::optional<double> mean;
  size_t length = 0;  // edges of the cycle found
};

TEST(MaxMeanCycle, FindsTheCycleOfGreatestMean) {
  const graph_case cases[] = {
      {"no edges", 3, {}, std::nullopt},
      {"no cycle", 3, {{0, 1, 4}, {1, 2, 5}, {0, 2, 1}}, std::nullopt},
      {"one self-loop", 1, {{0, 0, 3}}, 3.0, 1},
      // Values that trade places: neither closes alone, 5 + 1 over two.
      {"two-cycle above the self-loops", 2, {{0, 0, 1}, {1, 1, 2}, {0, 1, 5}, {1, 0, 1}}, 3.0, 2},
      {"self-loop above the two-cycle", 2, {{0, 1, 2}, {1, 0, 2}, {1, 1, 4}}, 4.0, 1},
      {"three-cycle behind a path in", 4, {{3, 0, 9}, {0, 1, 2}, {1, 2, 2}, {2, 0, 5}}, 3.0, 3},
      {"negative weights", 2, {{0, 1, -1}, {1, 0, -3}, {0, 0, -5}}, -2.0, 2},
      {"a longer cycle of greater mean", 3,
       {{0, 1, 1}, {1, 0, 1}, {1, 2, 7}, {2, 0, 1}}, 3.0, 3},
      {"edges to no vertex are ignored", 2, {{0, 5, 100}, {0, 0, 1}}, 1.0, 1},
  };
  for (const graph_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<mean_cycle> got = max_mean_cycle(c.vertices, c.edges);
    ASSERT_EQ(got.has_value(), c.mean.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->mean, *c.mean);
    ASSERT_EQ(got->edges.size(), c.length);
    int64_t total = 0;
    for (size_t k = 0; k < got->edges.size(); ++k) {
      const weighted_edge& e = c.edges[got->edges[k]];
      const weighted_edge& next = c.edges[got->edges[(k + 1) % got->edges.size()]];
      EXPECT_EQ(e.to, next.from);
      total += e.weight;
    }
    EXPECT_DOUBLE_EQ(double(total) / double(got->edges.size()), got->mean);
  }
}

}  // namespace
}  // namespace qelt
