// The closed walk of greatest mean weight in a small weighted digraph: the
// steady rate of a recurrence whose values pass through several carried
// registers before they close, one iteration per edge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qelt {

struct weighted_edge {
  uint32_t from = 0;
  uint32_t to = 0;
  int64_t weight = 0;
};

struct mean_cycle {
  double mean = 0;
  std::vector<uint32_t> edges;  // indices into the edge list, in walk order
};

// The cycle of greatest mean (total weight over edge count) among the
// vertices [0, vertices), by Karp's theorem, in O(vertices × edges) time
// and O(vertices²) memory; nullopt when the graph has no cycle. Of equal
// means the first found stands, so equal inputs give equal answers.
std::optional<mean_cycle> max_mean_cycle(uint32_t vertices, std::span<const weighted_edge> edges);

}  // namespace qelt
