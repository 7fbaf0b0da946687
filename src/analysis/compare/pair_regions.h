// Pairing of the regions of two builds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/compare/align_insns.h"

namespace qelt {

struct region_analysis;
struct symbol;

// One entry of the pairing: an index into build A's region analyses, one into
// build B's, or both. At least one is present.
struct region_pair {
  std::optional<uint64_t> a;
  std::optional<uint64_t> b;
  // The byte comparison of the two sides, made ahead where their
  // instructions were let go (the two-build overview); the driver hands it
  // to the report as the pair's comparison.
  std::optional<byte_diff> bytes = std::nullopt;
  // Joined by position among the one-sided leftovers, not by name.
  bool by_position = false;
};

// Pairs the regions of build A with those of build B through their enclosing
// function symbols. Every index of either list occurs in exactly one entry;
// the B regions left unpaired come last, in B order.
std::vector<region_pair> pair_regions(std::span<const region_analysis> a,
                                      std::span<const region_analysis> b);

// pair_regions on the regions' enclosing function symbols alone (null for a
// region in none), for pairing before anything is analysed.
std::vector<region_pair> pair_symbols(std::span<const symbol* const> a,
                                      std::span<const symbol* const> b);

// For two builds with named regions `a` and `b`: the two-sided pairs in
// their order, then the one-sided regions of A and of B joined by position
// (the k-th A-only with the k-th B-only, marked `by_position`); what the
// longer leftover list has beyond the shorter is dropped. Pieces and clones
// of a function (a suffix such as ".cold" or ".constprop.1") and functions
// whose name the other build has never join by position: they pair with
// their own counterpart or with none.
std::vector<region_pair> pair_by_position(std::span<const region_pair> pairs,
                                          std::span<const region_analysis> a,
                                          std::span<const region_analysis> b);

}  // namespace qelt
