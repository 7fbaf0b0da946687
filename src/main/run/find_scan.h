// The decoding behind --find, which keeps only what the search prints: the
// instructions that a glob matches.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "main/run/find.h"
#include "binary/region/region.h"
#include "core/pool.h"

namespace qelt {

struct binary;

// One kept region per region, in region order, for find_mnemonics: each
// distinct function is decoded once on the pool (AT&T text with `att`) and
// its instructions are tested against `patterns` (lower-cased globs; those
// that do not compile are left to find_mnemonics to report). A region keeps
// only the instructions that some pattern matches and that no earlier region
// of its function kept, with their texts; nothing else of the function stays
// past its pool item. The function analysis does not run: the search reads
// only the decoded names, addresses and texts.
std::vector<found_region> decode_for_find(const binary& bin, std::span<const region> regions,
                                          bool att, std::span<const std::string> patterns,
                                          unsigned width = default_pool_width());

}  // namespace qelt
