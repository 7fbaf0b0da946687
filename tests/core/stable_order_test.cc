// Stable sort and partition of a vector: order by the key, equal keys and
// each group in their first order, elements that can only be moved.
#include "core/stable_order.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace qelt {
namespace {

TEST(StableOrder, SortKeepsEqualKeysInOrder) {
  std::mt19937 rng(11);
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{17}, size_t{1000}}) {
    std::vector<std::pair<int, size_t>> v;  // (key, first position)
    for (size_t k = 0; k < n; ++k) v.push_back({int(rng() % 7), k});
    stable_sort_by(v, [](const auto& a, const auto& b) { return a.first > b.first; });
    ASSERT_EQ(v.size(), n);
    for (size_t k = 1; k < n; ++k) {
      ASSERT_GE(v[k - 1].first, v[k].first) << k;
      if (v[k - 1].first == v[k].first) ASSERT_LT(v[k - 1].second, v[k].second) << k;
    }
  }
}

TEST(StableOrder, PartitionKeepsBothGroupsInOrder) {
  std::vector<int> v = {5, -1, 3, -4, -2, 8, 0};
  stable_partition_by(v, [](int x) { return x > 0; });
  EXPECT_EQ(v, (std::vector<int>{5, 3, 8, -1, -4, -2, 0}));
  std::vector<int> none;
  stable_partition_by(none, [](int x) { return x > 0; });
  EXPECT_TRUE(none.empty());
}

TEST(StableOrder, MoveOnlyElements) {
  std::vector<std::unique_ptr<int>> v;
  for (int x : {3, 1, 3, 2, 1}) v.push_back(std::make_unique<int>(x));
  const int* first_three = v[0].get();
  stable_sort_by(v, [](const auto& a, const auto& b) { return *a < *b; });
  std::vector<int> got;
  for (const auto& p : v) got.push_back(*p);
  EXPECT_EQ(got, (std::vector<int>{1, 1, 2, 3, 3}));
  EXPECT_EQ(v[3].get(), first_three);
  stable_partition_by(v, [](const auto& p) { return *p == 3; });
  EXPECT_EQ(v[0].get(), first_three);
}

}  // namespace
}  // namespace qelt
