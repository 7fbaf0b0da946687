// The ordered pool: every result taken once and in order at any width, the
// window of results held ahead, and a make or take that throws.
#include "core/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qelt {
namespace {

TEST(OrderedPool, TakesEveryResultOnceInOrderOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  for (bool caller_makes : {true, false})
  for (unsigned width : {0u, 1u, 3u, 16u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}}) {
      std::atomic<bool> made_on_caller{false};
      std::vector<std::atomic<int>> made(count);
      std::vector<size_t> order;
      bool off_caller = false;
      run_ordered(
          count, width, 4,
          [&](size_t i) {
            ++made[i];
            if (std::this_thread::get_id() == caller) made_on_caller = true;
            // Late items finish first, so that order comes from the pool.
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            return std::to_string(i);
          },
          [&](size_t i, std::string& r) {
            off_caller |= std::this_thread::get_id() != caller;
            EXPECT_EQ(r, std::to_string(i));
            order.push_back(i);
          },
          caller_makes);
      for (const std::atomic<int>& m : made) ASSERT_EQ(m.load(), 1);
      ASSERT_EQ(order.size(), count) << width;
      for (size_t k = 0; k < order.size(); ++k) ASSERT_EQ(order[k], k) << width;
      EXPECT_FALSE(off_caller);
      // A caller that only takes makes nothing while threads can be started.
      if (!caller_makes) EXPECT_FALSE(made_on_caller.load()) << width << " " << count;
    }
  }
}

// Items made but not yet taken never number more than the window, even
// while the oldest one is slow.
TEST(OrderedPool, HoldsAtMostTheWindowAhead) {
  for (size_t window : {size_t{1}, size_t{3}, size_t{10}}) {
    std::atomic<size_t> started{0};
    size_t taken = 0, most_ahead = 0;
    run_ordered(
        200, 8, window,
        [&](size_t i) {
          if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          ++started;
          return i;
        },
        [&](size_t, size_t) {
          most_ahead = std::max(most_ahead, started.load() - taken);
          ++taken;
        });
    EXPECT_EQ(taken, 200u);
    EXPECT_LE(most_ahead, window) << window;
    EXPECT_GE(most_ahead, 1u);
  }
}

// With weights, what the items started and not yet taken weigh stays within
// the window, except for one item heavier than the window alone, which waits
// until nothing is ahead of it; the results still come once each, in order.
TEST(OrderedPool, HoldsAtMostTheWindowsWeightAhead) {
  // Light items of weight 1 and 2, a heavy one (weight 40) every 25 items.
  std::vector<uint64_t> weights(200);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = i % 25 == 7 ? 40 : 1 + i % 2;
  for (unsigned width : {1u, 8u}) {
    std::mutex lock;
    uint64_t ahead = 0, most_ahead = 0;
    size_t heavy_with_others = 0;
    std::vector<size_t> order;
    run_ordered(
        weights.size(), width, 10,
        [&](size_t i) {
          {
            std::lock_guard<std::mutex> hold(lock);
            if (weights[i] > 10 && ahead != 0) ++heavy_with_others;
            ahead += weights[i];
            if (weights[i] <= 10) most_ahead = std::max(most_ahead, ahead);
          }
          if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return i;
        },
        [&](size_t i, size_t r) {
          EXPECT_EQ(r, i);
          order.push_back(i);
          std::lock_guard<std::mutex> hold(lock);
          ahead -= weights[i];
        },
        /*caller_makes=*/true, {}, weights);
    ASSERT_EQ(order.size(), weights.size());
    for (size_t k = 0; k < order.size(); ++k) ASSERT_EQ(order[k], k);
    EXPECT_LE(most_ahead, 10u) << width;
    EXPECT_EQ(heavy_with_others, 0u) << width;
    if (width > 1) EXPECT_GE(most_ahead, 9u) << width;
  }
}

// The items named first are made before any other, outside the window; the
// results are still taken once each and in order, repeats and items past the
// end passed over.
TEST(OrderedPool, MakesTheItemsNamedFirstBeforeTheRest) {
  const std::vector<size_t> first = {150, 40, 150, 999, 199};
  for (bool caller_makes : {true, false})
  for (unsigned width : {1u, 4u}) {
    std::mutex lock;
    std::vector<size_t> made_order;
    std::vector<size_t> taken;
    run_ordered(
        200, width, 2,
        [&](size_t i) {
          std::lock_guard<std::mutex> hold(lock);
          made_order.push_back(i);
          return i;
        },
        [&](size_t i, size_t r) {
          EXPECT_EQ(r, i);
          taken.push_back(i);
        },
        caller_makes, first);
    ASSERT_EQ(taken.size(), 200u);
    for (size_t k = 0; k < taken.size(); ++k) ASSERT_EQ(taken[k], k);
    ASSERT_EQ(made_order.size(), 200u) << "each item made once";
    // With one maker the hand-out order is the made order.
    const std::vector<size_t> head(made_order.begin(), made_order.begin() + 3);
    if (width == 1) EXPECT_EQ(head, (std::vector<size_t>{150, 40, 199}));
    std::vector<size_t> sorted = made_order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], k);
  }
}

// What run_ordered threw; empty when it returned.
template <class Make, class Take>
std::string thrown(size_t count, unsigned width, const Make& make, const Take& take) {
  try {
    run_ordered(count, width, 8, make, take);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A make or take that throws ends the pool: the exception reaches the caller
// once every item begun has finished, and nothing after it is taken.
TEST(OrderedPool, ThrowingMakeOrTakeIsRethrown) {
  for (unsigned width : {1u, 4u}) {
    std::vector<size_t> taken;
    std::atomic<int> running{0};
    EXPECT_EQ(thrown(
                  1000, width,
                  [&](size_t i) {
                    ++running;
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                    --running;
                    if (i == 30) throw std::runtime_error("make 30");
                    return i;
                  },
                  [&](size_t i, size_t) { taken.push_back(i); }),
              "make 30")
        << width;
    EXPECT_EQ(running.load(), 0);
    EXPECT_LE(taken.size(), 30u) << width;
    for (size_t k = 0; k < taken.size(); ++k) ASSERT_EQ(taken[k], k);

    taken.clear();
    EXPECT_EQ(thrown(
                  1000, width, [&](size_t i) { return i; },
                  [&](size_t i, size_t) {
                    if (i == 5) throw std::runtime_error("take 5");
                    taken.push_back(i);
                  }),
              "take 5")
        << width;
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3, 4})) << width;
  }
}

}  // namespace
}  // namespace qelt
