// What the reports of two builds show of one pair of regions, made once in
// the analysis run: the byte comparison, the weight of the change, the
// mnemonic count changes, the matched units with their matched paths and
// the units left over, and the instruction alignment.
#pragma once

#include <optional>
#include <vector>

#include "analysis/compare/align_insns.h"
#include "analysis/compare/pair_units.h"
#include "analysis/region_summary.h"

namespace qelt {

struct region_analysis;

struct region_comparison {
  byte_diff bytes;
  // How much the pair changed, by which the overview of two builds ranks
  // the changed functions (change_weight).
  double weight = 0;
  std::vector<opcode_delta> opcodes;  // largest change first
  std::vector<unit_pair> units;       // ascending by A's unit index
  // The units of A and of B that no unit pair holds, ascending.
  std::vector<uint64_t> units_only_a, units_only_b;
  // Per unit of A and of B, the source position of its head, where the
  // debug information has one.
  std::vector<std::optional<unit_source>> heads_a, heads_b;
  // None when the streams are too different to align within the limit.
  std::optional<std::vector<align_op>> alignment;
  // Per step of the alignment, whether its two instructions are different
  // code (aligned_code_differs).
  std::vector<bool> aligned_differs;
};

// Sets each unit pair's insns_differ from the alignment of the two regions
// and its steps' differences: the instructions of each unit that one build
// alone has or that differ from their aligned counterpart.
void count_unit_changes(const region_analysis& a, const region_analysis& b,
                        region_comparison& c);

// The weight of the change between two summaries: the change in bytes,
// plus 50 per spill instruction, 500 per spill instruction in loops and 20
// per warning that one has more than the other.
double change_weight(const region_summary& a, const region_summary& b);

// The comparison of region `a` of build A with region `b` of build B, whose
// summaries are made. With `bytes_only` (the overview of two builds, which
// shows nothing else) only the byte comparison and the weight are made.
region_comparison compare_regions(const region_analysis& a, const region_analysis& b,
                                  bool bytes_only);

}  // namespace qelt
