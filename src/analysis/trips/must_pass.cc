#include "analysis/trips/must_pass.h"

#include <algorithm>

namespace qelt {

namespace {

// The working lists of one search, kept by each thread from call to call:
// the walk asks this of many loops of many functions, and would otherwise
// make and free a dozen lists (one per node for the predecessors) each time.
struct must_pass_scratch {
  std::vector<uint32_t> first, succ, fill, rpo_num, post, order, pred_first, preds, idom;
  std::vector<std::pair<uint32_t, uint32_t>> stack;
};

thread_local must_pass_scratch must_pass_lists;

}  // namespace

std::optional<std::vector<uint32_t>> must_pass(uint32_t n,
                                               std::span<const std::pair<uint32_t, uint32_t>> edges,
                                               uint32_t start, const std::vector<uint8_t>& is_end) {
  // Node n is the virtual sink. A path stops at the first end it meets, so
  // ends lead only to the sink.
  const uint32_t sink = n, total = n + 1;
  must_pass_scratch& w = must_pass_lists;
  std::vector<uint32_t>& first = w.first;
  std::vector<uint32_t>& succ = w.succ;
  first.assign(total + 1, 0);
  auto leaves = [&](uint32_t a) { return a < n && !is_end[a]; };
  for (const auto& [a, b] : edges)
    if (leaves(a) && b < n) ++first[a + 1];
  for (uint32_t a = 0; a < n; ++a)
    if (is_end[a]) ++first[a + 1];
  for (uint32_t a = 0; a < total; ++a) first[a + 1] += first[a];
  succ.resize(first[total]);
  {
    std::vector<uint32_t>& fill = w.fill;
    fill.assign(first.begin(), first.end() - 1);
    for (const auto& [a, b] : edges)
      if (leaves(a) && b < n) succ[fill[a]++] = b;
    for (uint32_t a = 0; a < n; ++a)
      if (is_end[a]) succ[fill[a]++] = sink;
  }
  if (start >= n) return std::nullopt;

  // Reverse post-order from the start, iteratively.
  const uint32_t none = ~uint32_t{0};
  std::vector<uint32_t>& rpo_num = w.rpo_num;
  std::vector<uint32_t>& post = w.post;
  rpo_num.assign(total, none);
  post.clear();
  {
    std::vector<std::pair<uint32_t, uint32_t>>& stack = w.stack;
    stack.assign(1, {start, first[start]});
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
  std::vector<uint32_t>& order = w.order;
  order.assign(post.rbegin(), post.rend());
  for (uint32_t k = 0; k < order.size(); ++k) rpo_num[order[k]] = k;
  // Predecessors of each node, in one list by node, each node's in the
  // order the reached nodes list them.
  std::vector<uint32_t>& pred_first = w.pred_first;
  std::vector<uint32_t>& preds = w.preds;
  pred_first.assign(total + 1, 0);
  for (uint32_t x : order)
    for (uint32_t k = first[x]; k < first[x + 1]; ++k) ++pred_first[succ[k] + 1];
  for (uint32_t a = 0; a < total; ++a) pred_first[a + 1] += pred_first[a];
  preds.resize(pred_first[total]);
  {
    std::vector<uint32_t>& fill = w.fill;
    fill.assign(pred_first.begin(), pred_first.end() - 1);
    for (uint32_t x : order)
      for (uint32_t k = first[x]; k < first[x + 1]; ++k) preds[fill[succ[k]]++] = x;
  }

  // Immediate dominators by the iterative method of Cooper, Harvey and
  // Kennedy; every node here is reachable from the start.
  std::vector<uint32_t>& idom = w.idom;
  idom.assign(total, none);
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
      for (uint32_t j = pred_first[x]; j < pred_first[x + 1]; ++j) {
        const uint32_t p = preds[j];
        if (idom[p] != none) d = d == none ? p : intersect(d, p);
      }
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
