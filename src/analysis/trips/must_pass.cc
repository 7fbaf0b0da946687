#include "analysis/trips/must_pass.h"

#include <algorithm>

namespace qelt {

std::optional<std::vector<uint32_t>> must_pass(uint32_t n,
                                               std::span<const std::pair<uint32_t, uint32_t>> edges,
                                               uint32_t start, const std::vector<uint8_t>& is_end) {
  // Node n is the virtual sink. A path stops at the first end it meets, so
  // ends lead only to the sink.
  const uint32_t sink = n, total = n + 1;
  std::vector<uint32_t> first(total + 1, 0), succ;
  auto leaves = [&](uint32_t a) { return a < n && !is_end[a]; };
  for (const auto& [a, b] : edges)
    if (leaves(a) && b < n) ++first[a + 1];
  for (uint32_t a = 0; a < n; ++a)
    if (is_end[a]) ++first[a + 1];
  for (uint32_t a = 0; a < total; ++a) first[a + 1] += first[a];
  succ.resize(first[total]);
  {
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (const auto& [a, b] : edges)
      if (leaves(a) && b < n) succ[fill[a]++] = b;
    for (uint32_t a = 0; a < n; ++a)
      if (is_end[a]) succ[fill[a]++] = sink;
  }
  if (start >= n) return std::nullopt;

  // Reverse post-order from the start, iteratively.
  const uint32_t none = ~uint32_t{0};
  std::vector<uint32_t> rpo_num(total, none), post;
  post.reserve(total);
  {
    std::vector<std::pair<uint32_t, uint32_t>> stack{{start, first[start]}};
    rpo_num[start] = 0;  // marks visited until numbered
    while (!stack.empty()) {
      auto& [x, next] = stack.back();
      if (next < first[x + 1]) {
        const uint32_t y = succ[next++];
        if (rpo_num[y] == none) {
          rpo_num[y] = 0;
          stack.emplace_back(y, first[y]);
        }
        continue;
      }
      post.push_back(x);
      stack.pop_back();
    }
  }
  if (rpo_num[sink] == none) return std::nullopt;
  std::vector<uint32_t> order(post.rbegin(), post.rend());
  for (uint32_t k = 0; k < order.size(); ++k) rpo_num[order[k]] = k;
  std::vector<std::vector<uint32_t>> preds(total);
  for (uint32_t x : order)
    for (uint32_t k = first[x]; k < first[x + 1]; ++k) preds[succ[k]].push_back(x);

  // Immediate dominators by the iterative method of Cooper, Harvey and
  // Kennedy; every node here is reachable from the start.
  std::vector<uint32_t> idom(total, none);
  idom[start] = start;
  auto intersect = [&](uint32_t a, uint32_t b) {
    while (a != b) {
      while (rpo_num[a] > rpo_num[b]) a = idom[a];
      while (rpo_num[b] > rpo_num[a]) b = idom[b];
    }
    return a;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t k = 1; k < order.size(); ++k) {
      const uint32_t x = order[k];
      uint32_t d = none;
      for (uint32_t p : preds[x])
        if (idom[p] != none) d = d == none ? p : intersect(d, p);
      if (d != idom[x]) {
        idom[x] = d;
        changed = true;
      }
    }
  }
  std::vector<uint32_t> chain;
  for (uint32_t x = idom[sink];; x = idom[x]) {
    chain.push_back(x);
    if (x == start) break;
  }
  std::sort(chain.begin(), chain.end());
  return chain;
}

}  // namespace qelt
