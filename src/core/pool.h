// The worker pool of the analysis phases: items taken one at a time from a
// shared atomic counter by n threads (n - 1 started, plus the caller), each
// item writing only its own pre-sized result slot.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qelt {

// The number of workers a pool may use: the CPUs this process may run on
// (its affinity mask, which taskset and cgroup cpusets narrow), or the
// hardware concurrency where that is smaller or the mask cannot be read; at
// least 1.
unsigned default_pool_width();

// Starts n - 1 threads that run `worker`, the caller being the n-th; fewer
// when the system has no more threads to give, the ones started and the
// caller then doing the work. Destroying the result joins them.
template <class Worker>
std::vector<std::jthread> start_helpers(size_t n, const Worker& worker) {
  std::vector<std::jthread> threads;
  if (n < 2) return threads;
  threads.reserve(n - 1);
  try {
    for (size_t t = 0; t + 1 < n; ++t) threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // Out of threads.
  }
  return threads;
}

// Runs `work` on a thread of its own, which the result joins when it is
// destroyed; on the calling thread, before returning, when the system has no
// thread to give. The caller joins it before reading what it makes, and
// before the process can exit.
template <class Work>
std::jthread start_aside(Work work) {
  try {
    return std::jthread(work);
  } catch (const std::system_error&) {
    work();
    return {};
  }
}

// Runs body(i) once for every i in [0, count) on min(count, max(1, width))
// threads and returns after all of them have finished, so that no result is
// read before the join. `body` must touch only the slot of its own item.
// An exception thrown by `body` on any thread stops the pool from handing out
// further items and is rethrown on the calling thread after the join; a
// thread that cannot be started leaves its share to the others.
template <class Body>
void run_pool(size_t count, unsigned width, const Body& body) {
  const size_t n = std::min<size_t>(count, std::max(1u, width));
  std::atomic<int64_t> next{0};
  const auto total = static_cast<int64_t>(count);
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto worker = [&] {
    try {
      for (;;) {
        int64_t i = next.fetch_add(1, std::memory_order_seq_cst);
        if (i >= total) return;
        body(static_cast<size_t>(i));
      }
    } catch (...) {
      next.store(total, std::memory_order_seq_cst);
      std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads = start_helpers(n, worker);
    worker();
    // Destroying the threads joins them.
  }
  if (failure) std::rethrow_exception(failure);
}

// run_pool over [0, count) with the items handed out `slice` at a time, in
// ascending order within a slice: for many small items, each of which costs
// less than taking it from the shared counter.
template <class Body>
void run_pool_in_slices(size_t count, size_t slice, unsigned width, const Body& body) {
  slice = std::max<size_t>(slice, 1);
  run_pool((count + slice - 1) / slice, width, [&](size_t p) {
    for (size_t k = p * slice; k < std::min(count, (p + 1) * slice); ++k) body(k);
  });
}

}  // namespace qelt
