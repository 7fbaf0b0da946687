// The candidates for a pair of units (or paths) of two builds, and the order
// in which the matching takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "analysis/compare/unit_descriptors.h"
#include "analysis/compare/unit_places.h"

namespace qelt {

// Below this opcode similarity two units (or paths) are not the same code,
// unless their trips scale with the same inputs.
inline constexpr double min_similarity = 0.2;

// How alike the roles of two loops are, 0 to 7: a main loop against a main
// loop or a remainder against a remainder weighs most, then the same kind
// (vector or scalar), then the same standing at the place; so a scalar main
// loop meets the other build's scalar main loop before its vector one, and
// never a remainder while a main loop is free. Loops without a place are
// alike in every role (7).
uint8_t role_likeness(const unit_desc& a, const unit_desc& b);

// A possible match of a unit (or path) of A with one of B.
struct pair_candidate {
  bool exact = false;  // heads at the same line of one function on both sides
  double similarity = 0;
  uint64_t a = 0;
  uint64_t b = 0;
  // 2 when both units have exact trip counts, 1 when neither has, 0 when
  // one has: main loops pair with main loops before their epilogues.
  uint8_t counts_alike = 1;
  // How alike the two units' roles among the loops at their places are
  // (role_likeness).
  uint8_t roles_alike = 7;
  // The two units have the same trip key (loops of different keys are
  // candidates only at the same source place).
  bool keys_alike = true;
  // opcode_similarity of the two, which tells apart what `similarity` (the
  // share of the mix) cannot: a unit's twin from one repeated twice.
  double overlap = 0;
  // Copies of one inlined loop that are each other's: the same rank among
  // their copies when both sides have as many (unit_desc::site_rank), else
  // the same call-site lines.
  bool sites_alike = true;
  // How far apart the call-site lines of the two are (place_match).
  uint32_t site_distance = 0;
};

// The order of unit candidates: the same source lines first, then copies in
// the same order of call sites, then counts alike, then roles most alike, then
// keys alike, then the most similar mix, then the nearest call sites, then
// the most instructions in common; ties keep the order of generation, (a, b)
// ascending.
bool unit_candidate_before(const pair_candidate& x, const pair_candidate& y);

// Whether two unit candidates rank alike: nothing but their order of
// generation tells them apart.
bool same_rank(const pair_candidate& x, const pair_candidate& y);

// How the source places of two loop units compare: by their frames where
// both have them, else by their head lines (none: any place agrees).
place_match places_of(const unit_desc& x, const unit_desc& y);

// The candidate (i, j) of two units, when they are one: units of one trip
// key, or loops of different keys at the same source place (two builds may
// know the trips of one loop differently).
std::optional<pair_candidate> unit_candidate(std::span<const unit_desc> a,
                                             std::span<const unit_desc> b, uint64_t i,
                                             uint64_t j);

}  // namespace qelt
