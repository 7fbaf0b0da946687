// What the mnemonic search of --find found: the matching instructions of the
// analysed regions and the count per mnemonic and binary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/btree_map.h"

namespace qelt {

struct binary;

// One matching instruction: its binary, the demangled name of its function
// (of the region it was found in, the first one when regions overlap), its
// address and its text. The texts are views into what the search read.
struct find_match {
  const ::qelt::binary* binary = nullptr;
  std::string_view function;
  uint64_t address = 0;
  std::string_view text;
};

// Matches per mnemonic of one binary, ordered by mnemonic.
struct find_counts {
  const ::qelt::binary* binary = nullptr;
  absl::btree_map<std::string, int32_t> by_mnemonic;
};

// The result refers to the records and binaries it was made from.
struct find_result {
  std::vector<find_match> matches;  // region order, then instruction order
  std::vector<find_counts> counts;  // binaries in order of their first region
};

}  // namespace qelt
