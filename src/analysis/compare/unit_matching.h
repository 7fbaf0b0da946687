// The matching of two builds' units and of the paths of two matched units:
// greedy, in the order of their candidates, each unit or path in one pair
// at most.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/compare/opcode_mix.h"
#include "analysis/compare/unit_candidates.h"
#include "analysis/compare/unit_descriptors.h"

namespace qelt {

// One unit match, with the number of candidates the pairing rules could not
// tell apart from it (itself included; 1 when it was the one best choice).
struct unit_match {
  uint64_t a = 0;
  uint64_t b = 0;
  uint32_t alike = 1;

  friend bool operator==(const unit_match&, const unit_match&) = default;
};

// Takes the candidates in order, keeping each whose two sides are both still
// free; the kept pairs ascending by (a, b).
std::vector<std::pair<uint64_t, uint64_t>> greedy_match(
    std::span<const pair_candidate> candidates, uint64_t count_a, uint64_t count_b);

// The unit matches of two descriptor lists: candidates of equal keys (or
// loops of other keys at the same place) whose places agree (compare_places;
// loops only) and that are similar enough (mix_similarity; any similarity
// for "grows" keys and for equal keys at the same source lines), in the
// order of unit_candidate_before. With too many units on both sides to compare each pair,
// each key compares the units at each source line, those of equal opcode
// mix, and the rest with their neighbours by position, so that the cost
// follows the number of units.
std::vector<std::pair<uint64_t, uint64_t>> match_units(std::span<const unit_desc> a,
                                                       std::span<const unit_desc> b);

// The same with each match's count of alike candidates. Units left free by
// their keys then pair across keys where their source places agree: two
// builds may know the trips of one loop differently.
std::vector<unit_match> match_units_counted(std::span<const unit_desc> a,
                                            std::span<const unit_desc> b);

// The path matches of two paired units from their path histograms; two
// single paths are always matched.
std::vector<std::pair<uint64_t, uint64_t>> match_paths(std::span<const opcode_hist> a,
                                                       std::span<const opcode_hist> b);

}  // namespace qelt
