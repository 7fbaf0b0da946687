#include "analysis/trips/must_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qelt {
namespace {

// Whether some path from start reaches an end without passing `avoid`; a
// path stops at the first end it meets.
bool reaches_avoiding(uint32_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges,
                      uint32_t start, const std::vector<uint8_t>& is_end, uint32_t avoid) {
  if (start == avoid) return false;
  std::vector<uint8_t> seen(n, 0);
  std::vector<uint32_t> work{start};
  seen[start] = 1;
  while (!work.empty()) {
    const uint32_t x = work.back();
    work.pop_back();
    if (is_end[x]) return true;
    for (const auto& [a, b] : edges)
      if (a == x && b != avoid && !seen[b]) {
        seen[b] = 1;
        work.push_back(b);
      }
  }
  return false;
}

TEST(MustPass, ChainDiamondAndNoEnd) {
  // 0 -> 1 -> {2, 3} -> 4 (end): 0, 1 and 4 on every path, 2 and 3 not.
  std::vector<std::pair<uint32_t, uint32_t>> e = {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}};
  std::vector<uint8_t> end = {0, 0, 0, 0, 1};
  EXPECT_EQ(must_pass(5, e, 0, end), (std::vector<uint32_t>{0, 1, 4}));
  // A start that is an end passes only itself.
  EXPECT_EQ(must_pass(5, e, 4, end), (std::vector<uint32_t>{4}));
  // An end only beyond another end is never reached through it.
  std::vector<uint8_t> two = {0, 1, 0, 0, 1};
  EXPECT_EQ(must_pass(5, e, 0, two), (std::vector<uint32_t>{0, 1}));
  // No end reachable.
  std::vector<uint8_t> none(5, 0);
  EXPECT_EQ(must_pass(5, e, 0, none), std::nullopt);
}

// Random graphs with cycles against the definition, node by node.
TEST(MustPass, MatchesPathSearchOnRandomGraphs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const uint32_t n = 2 + rng() % 12;
    std::vector<std::pair<uint32_t, uint32_t>> e;
    for (uint32_t k = 0, m = rng() % (3 * n); k < m; ++k) e.emplace_back(rng() % n, rng() % n);
    std::vector<uint8_t> end(n, 0);
    for (uint32_t k = 0; k < n; ++k) end[k] = rng() % 4 == 0;
    const uint32_t start = rng() % n;
    const std::optional<std::vector<uint32_t>> got = must_pass(n, e, start, end);
    const bool any = reaches_avoiding(n, e, start, end, n);  // avoiding no node
    ASSERT_EQ(got.has_value(), any) << round;
    if (!got) continue;
    for (uint32_t h = 0; h < n; ++h) {
      const bool always = h == start || !reaches_avoiding(n, e, start, end, h);
      EXPECT_EQ(std::binary_search(got->begin(), got->end(), h), always) << round << " node " << h;
    }
  }
}

}  // namespace
}  // namespace qelt
