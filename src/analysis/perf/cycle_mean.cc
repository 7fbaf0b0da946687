#include "analysis/perf/cycle_mean.h"

#include <limits>

namespace qelt {

namespace {

// The working tables of one search, sized and filled by each.
struct mean_cycle_tables {
  std::vector<int64_t> best;
  std::vector<uint32_t> via;
  std::vector<uint32_t> walk_vertex, walk_edge;
};

}  // namespace

std::optional<mean_cycle> max_mean_cycle(uint32_t vertices, std::span<const weighted_edge> edges) {
  const uint32_t n = vertices;
  if (n == 0 || edges.empty()) return std::nullopt;
  constexpr int64_t unreached = std::numeric_limits<int64_t>::min();
  constexpr uint32_t none = std::numeric_limits<uint32_t>::max();
  // best[k][v]: the heaviest walk of k edges ending at v, from any start;
  // via[k][v]: the last edge of that walk. The tables are the thread's own,
  // kept from call to call: a loop's path asks once per CPU model.
  thread_local mean_cycle_tables tables;
  std::vector<int64_t>& best = tables.best;
  std::vector<uint32_t>& via = tables.via;
  best.assign(size_t(n + 1) * n, unreached);
  via.assign(size_t(n + 1) * n, none);
  auto at = [n](uint32_t k, uint32_t v) { return size_t(k) * n + v; };
  for (uint32_t v = 0; v < n; ++v) best[at(0, v)] = 0;
  for (uint32_t k = 1; k <= n; ++k)
    for (uint32_t e = 0; e < edges.size(); ++e) {
      const weighted_edge& x = edges[e];
      if (x.from >= n || x.to >= n) continue;
      const int64_t before = best[at(k - 1, x.from)];
      if (before == unreached) continue;
      const int64_t w = before + x.weight;
      if (w > best[at(k, x.to)]) {
        best[at(k, x.to)] = w;
        via[at(k, x.to)] = e;
      }
    }

  // Karp: the greatest mean is the largest, over v, of the smallest, over
  // k < n, of (best[n][v] − best[k][v]) / (n − k).
  std::optional<uint32_t> end;
  double end_mean = 0;
  for (uint32_t v = 0; v < n; ++v) {
    if (best[at(n, v)] == unreached) continue;
    std::optional<double> least;
    for (uint32_t k = 0; k < n; ++k) {
      if (best[at(k, v)] == unreached) continue;
      const double m = double(best[at(n, v)] - best[at(k, v)]) / double(n - k);
      if (!least || m < *least) least = m;
    }
    if (least && (!end || *least > end_mean)) {
      end = v;
      end_mean = *least;
    }
  }
  if (!end) return std::nullopt;

  // The heaviest walk of n edges into that vertex repeats a vertex, and
  // every closed stretch of it has the greatest mean (were one lighter, the
  // walk without it would beat the minimum Karp's figure took): take the
  // shortest, the first of equal length.
  std::vector<uint32_t>& walk_vertex = tables.walk_vertex;
  std::vector<uint32_t>& walk_edge = tables.walk_edge;
  walk_vertex.assign(n + 1, 0);
  walk_edge.assign(n + 1, none);
  walk_vertex[n] = *end;
  for (uint32_t k = n; k > 0; --k) {
    walk_edge[k] = via[at(k, walk_vertex[k])];
    walk_vertex[k - 1] = edges[walk_edge[k]].from;
  }
  std::optional<mean_cycle> out;
  uint32_t shortest = n + 1;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j <= n && j - i < shortest; ++j) {
      if (walk_vertex[i] != walk_vertex[j]) continue;
      shortest = j - i;
      out = mean_cycle{
          double(best[at(j, walk_vertex[j])] - best[at(i, walk_vertex[i])]) / double(j - i), {}};
      for (uint32_t k = i + 1; k <= j; ++k) out->edges.push_back(walk_edge[k]);
      break;
    }
  return out;
}

}  // namespace qelt
