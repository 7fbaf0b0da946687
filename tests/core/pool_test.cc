// The worker pool: every item once at any width, a body that throws, and the
// width under a narrowed CPU affinity mask.
#include "core/pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qelt {
namespace {

TEST(Pool, RunsEveryItemExactlyOnce) {
  for (unsigned width : {0u, 1u, 3u, 16u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}}) {
      std::vector<int> hits(count, 0);
      std::atomic<int> calls{0};
      run_pool(count, width, [&](size_t i) {
        ++hits[i];
        ++calls;
      });
      EXPECT_EQ(calls.load(), static_cast<int>(count)) << width;
      for (int h : hits) ASSERT_EQ(h, 1);
    }
  }
}

// The message of what run_pool threw; empty when it returned.
template <class Body>
std::string thrown(size_t count, unsigned width, const Body& body) {
  try {
    run_pool(count, width, body);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A body that throws ends the pool: the exception reaches the caller after
// the join, and no item is handed out after it on the calling thread.
TEST(Pool, ThrowingBodyIsRethrownAfterTheJoin) {
  std::vector<int> hits(10, 0);
  EXPECT_EQ(thrown(hits.size(), 1,
                   [&](size_t i) {
                     ++hits[i];
                     if (i == 3) throw std::runtime_error("item 3");
                   }),
            "item 3");
  EXPECT_EQ(hits, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));

  // Thrown on a started thread, not the caller's.
  const std::thread::id caller = std::this_thread::get_id();
  EXPECT_EQ(thrown(1000, 4,
                   [&](size_t) {
                     if (std::this_thread::get_id() != caller)
                       throw std::runtime_error("on a worker");
                     std::this_thread::sleep_for(std::chrono::microseconds(100));
                   }),
            "on a worker");
}

// After the first failure the other workers finish the item they hold and
// take no further one: the slow items behind the failing one are left
// undone, where without the stop the three other workers would run them
// all.
TEST(Pool, FirstFailureStopsTheOtherWorkers) {
  constexpr size_t count = 10000;
  std::atomic<size_t> done{0};
  EXPECT_EQ(thrown(count, 4,
                   [&](size_t i) {
                     if (i == 0) throw std::runtime_error("first");
                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                     ++done;
                   }),
            "first");
  EXPECT_LT(done.load(), count / 10);
}

// The CPUs of this thread's affinity mask, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

bool allow_only(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The width follows the affinity mask where it is narrower than the machine,
// as under taskset or a cgroup cpuset.
TEST(Pool, WidthFollowsTheAffinityMask) {
  const std::vector<int> all = allowed_cpus();
  ASSERT_FALSE(all.empty());
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(default_pool_width(), std::min<unsigned>(hardware, all.size()));

  ASSERT_TRUE(allow_only({all.front()}));
  EXPECT_EQ(default_pool_width(), 1u);
  if (all.size() >= 2) {
    ASSERT_TRUE(allow_only({all[0], all[1]}));
    EXPECT_EQ(default_pool_width(), std::min(hardware, 2u));
  }
  ASSERT_TRUE(allow_only(all));
  EXPECT_EQ(default_pool_width(), std::min<unsigned>(hardware, all.size()));
}

}  // namespace
}  // namespace qelt
