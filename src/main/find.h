// The mnemonic search of --find: which instructions of the analysed regions
// have a mnemonic matching one of the globs, and how many per mnemonic and
// binary.
#pragma once

#include <cstdint>
#include <span>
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

// Searches the regions (in order) for instructions whose mnemonic matches one
// of the patterns (lower-cased globs, the first match decides). A pattern that
// does not compile is reported on standard error and left out. Each
// instruction is listed and counted once per binary, however many regions
// hold it.
find_result find_mnemonics(std::span<const region_analysis> regions,
                           std::span<const std::string> patterns);

}  // namespace qelt
