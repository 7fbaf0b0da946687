// The bounded Myers alignment as templates over the equality test, so that
// the callers' comparisons inline into the search loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/compare/align_op.h"

namespace qelt {

// The furthest-reaching x per diagonal k, for |k| <= span; the trace keeps a
// copy of diagonals -d..d per edit count d, packed one after the other (the
// entry of d starts at d * d), so it never holds more than (limit + 1)^2
// values however long the two sequences are.
struct myers_state {
  int32_t span = 0;
  std::vector<int32_t> v;
  std::vector<int32_t> trace;

  int32_t& at(int32_t k) { return v[static_cast<size_t>(k + span)]; }
  int32_t traced(int32_t d, int32_t k) const {
    return trace[static_cast<size_t>(d) * static_cast<size_t>(d) + static_cast<size_t>(k + d)];
  }
};

// The common prefix and suffix of the two sequences, never overlapping.
template <typename Eq>
std::pair<int32_t, int32_t> myers_trim(int32_t n, int32_t m, const Eq& eq) {
  const int32_t shorter = std::min(n, m);
  int32_t p = 0;
  while (p < shorter && eq(p, p)) ++p;
  int32_t s = 0;
  while (s < shorter - p && eq(n - 1 - s, m - 1 - s)) ++s;
  return {p, s};
}

// The greedy forward search over the middle part (big_n and big_m elements
// from offset p): its edit count, or -1 beyond `cap` edits. Keeps the trace
// for a backtrack when asked.
template <typename Eq>
int32_t myers_forward(myers_state& st, int32_t p, int32_t big_n, int32_t big_m, int32_t cap,
                const Eq& eq, bool keep_trace) {
  st.span = cap + 1;
  st.v.assign(static_cast<size_t>(2 * st.span + 1), 0);
  const size_t trace_cap = static_cast<size_t>(cap + 1) * static_cast<size_t>(cap + 1);
  for (int32_t d = 0;; ++d) {
    if (keep_trace) {
      const size_t need = st.trace.size() + static_cast<size_t>(2 * d + 1);
      if (need > st.trace.capacity())
        st.trace.reserve(std::min(std::max(need, 2 * st.trace.capacity()), trace_cap));
      for (int32_t k = -d; k <= d; ++k) st.trace.push_back(st.at(k));
    }
    for (int32_t k = -d; k <= d; k += 2) {
      int32_t x = (k == -d || (k != d && st.at(k - 1) < st.at(k + 1))) ? st.at(k + 1)
                                                                       : st.at(k - 1) + 1;
      int32_t y = x - k;
      while (x < big_n && y < big_m && eq(p + x, p + y)) ++x, ++y;
      st.at(k) = x;
      if (x >= big_n && y >= big_m) return d;
    }
    if (d >= cap) return -1;
  }
}

inline bool myers_fits(int32_t n, int32_t m) {
  return n >= 0 && m >= 0 && static_cast<int64_t>(n) + m <= INT32_MAX;
}

// The edit count (removed plus added positions) of the alignment that
// myers_align gives, found without keeping its trace; none beyond `limit`
// edits or when n + m does not fit.
template <typename Eq>
std::optional<int32_t> myers_edits(int32_t n, int32_t m, const Eq& eq, int32_t limit) {
  if (!myers_fits(n, m)) return std::nullopt;
  const auto [p, s] = myers_trim(n, m, eq);
  const int32_t big_n = n - p - s;
  const int32_t big_m = m - p - s;
  if (big_n == 0 && big_m == 0) return 0;
  myers_state st;
  const int32_t dist =
      myers_forward(st, p, big_n, big_m, std::min(big_n + big_m, std::max(limit, 0)), eq, false);
  if (dist < 0) return std::nullopt;
  return dist;
}

// Aligns X (length n) with Y (length m) under eq(i, j), position i of X
// against position j of Y: the common prefix and suffix, and between them a
// greedy shortest edit script of at most `limit` edits. None when the middle
// needs more edits, or when n + m does not fit 32 bits signed.
template <typename Eq>
std::optional<std::vector<align_op>> myers_align(int32_t n, int32_t m, const Eq& eq,
                                                 int32_t limit) {
  if (!myers_fits(n, m)) return std::nullopt;
  const auto [p, s] = myers_trim(n, m, eq);

  std::vector<align_op> ops;
  ops.reserve(static_cast<size_t>(std::max(n, m)));
  for (int32_t i = 0; i < p; ++i) ops.push_back({'=', i, i});

  const int32_t big_n = n - p - s;
  const int32_t big_m = m - p - s;
  if (big_n > 0 || big_m > 0) {
    myers_state st;
    const int32_t dist =
        myers_forward(st, p, big_n, big_m, std::min(big_n + big_m, std::max(limit, 0)), eq, true);
    if (dist < 0) return std::nullopt;

    const size_t middle_start = ops.size();
    int32_t x = big_n;
    int32_t y = big_m;
    for (int32_t d = dist; d >= 1; --d) {
      const int32_t k = x - y;
      int32_t prev_k;
      if (k == -d) {
        prev_k = k + 1;
      } else if (k == d) {
        prev_k = k - 1;
      } else {
        prev_k = st.traced(d, k + 1) <= st.traced(d, k - 1) ? k - 1 : k + 1;
      }
      const int32_t prev_x = st.traced(d, prev_k);
      const int32_t prev_y = prev_x - prev_k;
      while (x > prev_x && y > prev_y) {
        ops.push_back({'=', p + x - 1, p + y - 1});
        --x, --y;
      }
      if (x == prev_x) {
        ops.push_back({'+', std::nullopt, p + y - 1});
        --y;
      } else {
        ops.push_back({'-', p + x - 1, std::nullopt});
        --x;
      }
    }
    while (x > 0 && y > 0) {
      ops.push_back({'=', p + x - 1, p + y - 1});
      --x, --y;
    }
    std::reverse(ops.begin() + static_cast<std::ptrdiff_t>(middle_start), ops.end());
  }

  for (int32_t t = 0; t < s; ++t) ops.push_back({'=', n - s + t, m - s + t});
  return ops;
}

}  // namespace qelt
