// The decoding behind --find, which keeps only what the search prints: the
// instructions that a glob matches.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/region/region.h"
#include "core/pool.h"

namespace qelt {

struct binary;

// One region analysis per region, in region order, for find_mnemonics: each
// distinct function is decoded once on the pool (AT&T text with `att`) and
// its instructions are tested against `patterns` (lower-cased globs; those
// that do not compile are left to find_mnemonics to report). A function
// keeps only the instructions that some pattern matches, and a region lists
// only those. The function analysis does not run: the search reads only the
// decoded names, addresses and texts, so the records keep no label, no
// ranges and no raw function name. The regions of a function without
// matches share one empty function of `bin`.
std::vector<region_analysis> decode_for_find(const binary& bin, std::span<const region> regions,
                                             bool att, std::span<const std::string> patterns,
                                             unsigned width = default_pool_width());

}  // namespace qelt
