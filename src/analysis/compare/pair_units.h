// Pairing of the estimate units of two paired regions, and of the paths
// inside each pair of units, by trip behaviour, opcode mix and source line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/compare/unit_places.h"

namespace qelt {

struct func;
struct path;
struct region_analysis;

// Count of instructions per operation (`operation_of`): the encodings and
// vector widths of one operation count together.
using opcode_hist = absl::flat_hash_map<uint32_t, int32_t>;

// A call site that inlined a unit's code.
struct call_site {
  std::string file;
  uint32_t line = 0;

  friend bool operator==(const call_site&, const call_site&) = default;
};

// Source position of a unit's head, as the reports show it: for a loop, the
// line of its own function (the innermost frame that its head and back edges
// share), with the call sites that inlined that function, nearest first.
struct unit_source {
  std::string file;
  uint32_t line = 0;
  std::vector<call_site> inlined_at;

  friend bool operator==(const unit_source&, const unit_source&) = default;
};

// What pairing knows of one unit.
struct unit_desc {
  std::string key;  // "grows ...", "bounded", "unreached", "unknown" or "region"
  std::optional<unit_source> head_source;
  // Over all the unit's instructions, by operation family (family_of), so
  // that the scalar and the vectorised form of a loop share their mix.
  opcode_hist histogram;
  // A loop whose trip count is known exactly, not only bounded (a main
  // loop, where its epilogue has only a bound).
  bool exact_count = false;
  // The loop's place among the inlined code, from the debug information;
  // absent without it and for the region unit.
  std::optional<source_place> place;
  // Among the loops of its side whose places have the same frames (the
  // copies of one inlined loop), the rank of its call sites' lines, and how
  // many different call-site lines there are: the k-th copy of one side is
  // the k-th of the other when both have as many, whatever lines moved.
  uint32_t site_rank = 0;
  uint32_t site_count = 1;
  // Bytes the loop reads and writes per iteration through its memory
  // operands, on its busiest path.
  uint64_t bytes_per_iter = 0;
  // Its role among the loops of its side at the same place (frames and
  // lines), which a compiler makes of one source loop: a vector or a scalar
  // loop; a main loop of its kind (moving the most bytes per iteration of
  // that kind) or a remainder (an epilogue, or a loop of a small constant
  // count beside one of a larger count); the main loop of the place (moving
  // the most bytes per iteration of them all).
  bool vector = false;
  bool remainder = false;
  bool place_main = true;
};

// How alike the roles of two loops are, 0 to 7: a main loop against a main
// loop or a remainder against a remainder weighs most, then the same kind
// (vector or scalar), then the same standing at the place; so a scalar main
// loop meets the other build's scalar main loop before its vector one, and
// never a remainder while a main loop is free. Loops without a place are
// alike in every role (7).
uint8_t role_likeness(const unit_desc& a, const unit_desc& b);

// Two units whose head sources lie in different files (source_file_key), or
// in one file more than max_head_line_distance lines apart, are not the same
// code; a unit without a head source is close to any.
bool heads_close(const std::optional<unit_source>& a, const std::optional<unit_source>& b);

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

// One unit match, with the number of candidates the pairing rules could not
// tell apart from it (itself included; 1 when it was the one best choice).
struct unit_match {
  uint64_t a = 0;
  uint64_t b = 0;
  uint32_t alike = 1;

  friend bool operator==(const unit_match&, const unit_match&) = default;
};

// Iterations per unit of one input, on both sides of a pair of loops whose
// trips scale with that input alone: cycles per iteration times these give
// the cost per unit of the input, which compares loops that do different
// work per iteration.
struct input_scale {
  std::string key;   // the input's key, the same on both sides
  std::string name;  // its name in build A (the parameter, else the key)
  double a = 0;
  double b = 0;
};

// One matched pair of units, with their matched paths.
struct unit_pair {
  uint64_t a = 0;  // index into region A's units
  uint64_t b = 0;  // index into region B's units
  // (path index in unit a, path index in unit b), ascending by the first.
  std::vector<std::pair<uint64_t, uint64_t>> path_pairs;
  // Either unit had more than max_paths paths: its paths pair only where
  // they take the same branches.
  bool paths_capped = false;
  std::optional<input_scale> per_input;
  // Candidates the rules could not tell apart from this pair, itself
  // included: above 1 the pair is one guess among equals.
  uint32_t alike = 1;
  // Bytes moved per iteration by each loop, where they differ and the trips
  // give no common input to compare by: cycles per iteration then compare
  // loops doing different work.
  std::optional<std::pair<uint64_t, uint64_t>> work;
  // Instructions of the two units that differ once code that only moved is
  // set aside (count_unit_changes): the larger count of the two sides.
  uint32_t insns_differ = 0;
};

// Counts the operations of the instructions `insns` of `f`.
opcode_hist opcode_histogram(const func& f, std::span<const uint32_t> insns);

// The shared opcode count over the larger total, 0 to 1; 0 for two empty
// histograms.
double opcode_similarity(const opcode_hist& a, const opcode_hist& b);

// The shared share of the opcode mix: the sum over opcodes of the smaller of
// the two fractions of each side's total, 0 to 1 (0 when either is empty).
// A body repeated k times, as unrolling makes it, keeps its similarity.
double mix_similarity(const opcode_hist& a, const opcode_hist& b);

// One descriptor per unit of the region, in unit order.
std::vector<unit_desc> unit_descriptors(const region_analysis& region);

// One histogram per path, in path order.
std::vector<opcode_hist> path_histograms(const func& f, std::span<const path> paths);

// The order of unit candidates: the same source lines first, then copies in
// the same order of call sites, then counts alike, then roles most alike, then
// keys alike, then the most similar mix, then the nearest call sites, then
// the most instructions in common; ties keep the order of generation, (a, b)
// ascending.
bool unit_candidate_before(const pair_candidate& x, const pair_candidate& y);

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

// The input scale of loop `ua` of A against loop `ub` of B, when both scale
// with the same single input.
std::optional<input_scale> shared_input_scale(const region_analysis& a, uint64_t ua,
                                              const region_analysis& b, uint64_t ub);

// Matches the units of two regions one to one, ascending by A's unit index;
// units without a partner do not appear.
std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b);

// The same with the regions' unit descriptors already made.
std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b,
                                  std::span<const unit_desc> da, std::span<const unit_desc> db);

}  // namespace qelt
