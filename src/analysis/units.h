// Estimate units of a region (its innermost loops, else the region itself)
// and the acyclic block paths through each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "binary/decode/func.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

// One acyclic block path of a unit.
struct path {
  std::vector<uint32_t> blocks;  // from the start block on
  std::vector<uint32_t> insns;   // the unit's instructions in those blocks
};

inline constexpr size_t max_paths = 8;

// One estimate unit.
struct unit {
  std::string label;                  // "loop@0x..." (the loop's lo) or "region"
  std::optional<uint32_t> loop_index;  // absent for the region unit
  std::vector<uint32_t> insns;        // ascending
  std::vector<uint32_t> blocks;       // ascending, each once
  std::vector<uint32_t> entries;      // where path enumeration starts
  std::vector<path> paths;  // at most max_paths; no room kept inline (one unit per loop)
  bool paths_capped = false;  // another path was due after the eighth

  bool is_loop() const { return loop_index.has_value(); }
};

// The units of a region, each with its paths, from the function and the
// region's sorted instruction indices; `entries` are the region's entry
// addresses.
std::vector<unit> make_units(const func& f, std::span<const uint32_t> region_insns,
                             std::span<const uint64_t> entries);

}  // namespace qelt
