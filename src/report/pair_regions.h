// Pairing of the regions of two builds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qelt {

struct region_analysis;

// One entry of the pairing: an index into build A's region analyses, one into
// build B's, or both. At least one is present.
struct region_pair {
  std::optional<uint64_t> a;
  std::optional<uint64_t> b;
};

// Pairs the regions of build A with those of build B through their enclosing
// function symbols. Every index of either list occurs in exactly one entry;
// the B regions left unpaired come last, in B order.
std::vector<region_pair> pair_regions(std::span<const region_analysis> a,
                                      std::span<const region_analysis> b);

// For two builds with named regions: the two-sided pairs in their order, then
// the one-sided regions of A and of B joined by position (the k-th A-only
// with the k-th B-only); what the longer leftover list has beyond the shorter
// is dropped.
std::vector<region_pair> pair_by_position(std::span<const region_pair> pairs);

}  // namespace qelt
