// The nodes that every path of a directed graph from a start node to one of
// its end nodes passes through: the dominators of a virtual node that every
// end leads to. The trip walk asks this of the edges it followed in one level
// to learn which nested loops run on every pass of the level.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qelt {

// Nodes are 0 .. n-1; `edges` may repeat. Returns the nodes on every path
// from `start` to a node with is_end[node] set (start included), ascending;
// absent when no end is reachable.
std::optional<std::vector<uint32_t>> must_pass(uint32_t n,
                                               std::span<const std::pair<uint32_t, uint32_t>> edges,
                                               uint32_t start, const std::vector<uint8_t>& is_end);

}  // namespace qelt
