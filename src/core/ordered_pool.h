// A worker pool whose results are consumed in item order: make(i) runs on
// any of n threads (n - 1 started, plus the caller), and take(i, result)
// runs on the calling thread for i = 0, 1, 2, ... as each result is ready.
// The report formats its sections this way: in parallel, and written in the
// same order at every width.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/pool.h"

namespace qelt {

// Runs make(i) once for every i in [0, count) on min(count, max(1, width))
// threads and take(i, result) on the calling thread in ascending i. The items
// handed out but not yet taken weigh at most `window` (at least 1) in all: a
// worker that would run further ahead of the oldest untaken result waits.
// Item i weighs weights[i], or 1 when `weights` is empty (then at most
// `window` results are held); an item that weighs more than the window alone
// is handed out once every item before it is taken.
// With `caller_makes` the caller makes items too whenever the next result is
// not ready; without it, `width` threads are started to make them and the
// caller only takes (unless no thread could be started), so that a long make
// never delays the taking of results that are ready. An exception from make
// or take stops the hand-out of items; it is rethrown on the calling thread
// once every started item has finished.
//
// The items of `first` (in that order; repeats and items past the end are
// passed over) are handed out before every other, whatever the window: an
// item known to take long is then ready by its turn instead of holding up
// the workers, which wait for the window while it runs. Their results are
// held besides the window's.
template <class Make, class Take>
void run_ordered(size_t count, unsigned width, size_t window, const Make& make,
                 const Take& take, bool caller_makes = true, std::span<const size_t> first = {},
                 std::span<const uint64_t> weights = {}) {
  using result = std::invoke_result_t<const Make&, size_t>;
  const size_t n = std::min<size_t>(count, std::max(1u, width));
  window = std::max<size_t>(window, 1);
  std::mutex lock;
  // The calling thread waits on `ready` for the next result (and at the end
  // for the running items); workers wait on `room` for the window to move.
  // Each is woken only when what it waits for may have come about: waking
  // every thread at every result costs more than the work of a small item.
  std::condition_variable ready;
  std::condition_variable room;
  std::vector<std::optional<result>> slots(count);
  // Whether each item is one of `first`; those are all handed out before
  // `next` moves, so it passes over them.
  std::vector<uint8_t> early(first.empty() ? 0 : count, 0);
  std::vector<size_t> early_items;
  for (size_t i : first)
    if (i < count && !early[i]) {
      early[i] = 1;
      early_items.push_back(i);
    }
  size_t early_next = 0;  // the next of early_items to hand out
  size_t next = 0;   // the next item to hand out after them
  size_t taken = 0;  // items taken so far (all below it)
  // What the items handed out from `next` and not yet taken weigh.
  uint64_t ahead = 0;
  auto weight = [&](size_t i) -> uint64_t {
    return weights.empty() ? 1 : i < weights.size() ? weights[i] : 0;
  };
  size_t running = 0;
  bool stop = false;
  std::exception_ptr failure;

  // Makes item i without the lock and stores it; false after a failure.
  auto make_one = [&](std::unique_lock<std::mutex>& held, size_t i) {
    ++running;
    held.unlock();
    std::optional<result> r;
    std::exception_ptr thrown;
    try {
      r.emplace(make(i));
    } catch (...) {
      thrown = std::current_exception();
    }
    held.lock();
    --running;
    if (thrown) {
      if (!failure) failure = thrown;
      stop = true;
      room.notify_all();
    } else {
      slots[i] = std::move(r);
    }
    if (thrown || i == taken || (stop && running == 0)) ready.notify_one();
  };
  auto pass_early = [&] {
    while (next < count && !early.empty() && early[next]) ++next;
  };
  pass_early();
  auto may_hand_out = [&] {
    return !stop && (early_next < early_items.size() ||
                     (next < count && (ahead == 0 || ahead + weight(next) <= window)));
  };
  auto all_out = [&] { return early_next >= early_items.size() && next >= count; };
  auto hand_out = [&] {
    if (early_next < early_items.size()) return early_items[early_next++];
    const size_t i = next++;
    ahead += weight(i);
    pass_early();
    return i;
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      room.wait(held, [&] { return stop || all_out() || may_hand_out(); });
      if (!may_hand_out()) return;
      make_one(held, hand_out());
    }
  };

  {
    std::vector<std::jthread> threads = start_helpers(caller_makes ? n : n + 1, worker);
    const bool makes = caller_makes || threads.empty();
    std::unique_lock<std::mutex> held(lock);
    while (taken < count && !stop) {
      if (slots[taken]) {
        result r = std::move(*slots[taken]);
        slots[taken].reset();
        const size_t i = taken;
        held.unlock();
        try {
          take(i, r);
        } catch (...) {
          held.lock();
          if (!failure) failure = std::current_exception();
          break;
        }
        held.lock();
        if (early.empty() || !early[i]) ahead -= weight(i);
        ++taken;
        // The window moved on by one item: one waiting worker can go on, or
        // with weights as many as the item's weight leaves room for.
        if (weights.empty())
          room.notify_one();
        else
          room.notify_all();
      } else if (makes && may_hand_out()) {
        make_one(held, hand_out());
      } else {
        ready.wait(held);
      }
    }
    stop = true;
    room.notify_all();
    ready.wait(held, [&] { return running == 0; });
    held.unlock();
    // Destroying the threads joins them.
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qelt
