// What the pairing of two builds' units knows of each unit: its trip key,
// the source place and head line of a loop, its opcode mix, and its role
// among the loops that a compiler made of one source loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/compare/opcode_mix.h"
#include "analysis/compare/unit_places.h"

namespace qelt {

struct region_analysis;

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

// One descriptor per unit of the region, in unit order.
std::vector<unit_desc> unit_descriptors(const region_analysis& region);

}  // namespace qelt
