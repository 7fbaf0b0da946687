// Pairing of the estimate units of two paired regions, and of the paths
// inside each pair of units, by trip behaviour, opcode mix and source line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/compare/unit_descriptors.h"

namespace qelt {

struct region_analysis;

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

// Matches the units of two regions one to one, ascending by A's unit index;
// units without a partner do not appear.
std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b);

// The same with the regions' unit descriptors already made.
std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b,
                                  std::span<const unit_desc> da, std::span<const unit_desc> db);

}  // namespace qelt
