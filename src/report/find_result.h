// What the mnemonic search of --find found: the matching instructions of the
// analysed regions and the count per mnemonic and binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/btree_map.h"

namespace qelt {

struct binary;
struct region_analysis;

// One matching instruction: the region it was found in (the first one when
// regions overlap) and its index in that region's function.
struct find_match {
  const region_analysis* analysis = nullptr;
  uint32_t insn_index = 0;
};

// Matches per mnemonic of one binary, ordered by mnemonic.
struct find_counts {
  const ::qelt::binary* binary = nullptr;
  absl::btree_map<std::string, int32_t> by_mnemonic;
};

// The result refers to the region analyses and binaries it was made from.
struct find_result {
  std::vector<find_match> matches;  // region order, then instruction order
  std::vector<find_counts> counts;  // binaries in order of their first region
};

}  // namespace qelt
