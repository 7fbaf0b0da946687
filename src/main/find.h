// The mnemonic search of --find: which instructions of the analysed regions
// have a mnemonic matching one of the globs, and how many per mnemonic and
// binary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"
#include "report/find_result.h"

namespace qelt {

// The patterns as lower-cased globs, in order. A pattern that does not
// compile is left out, and reported on standard error when `report`.
std::vector<glob> find_globs(std::span<const std::string> patterns, bool report);

// Whether one of `globs` matches `mnemonic`.
bool any_match(std::span<const glob> globs, std::string_view mnemonic);

// Searches the regions (in order) for instructions whose mnemonic matches one
// of the patterns (lower-cased globs, the first match decides). A pattern that
// does not compile is reported on standard error and left out. Each
// instruction is listed and counted once per binary, however many regions
// hold it.
find_result find_mnemonics(std::span<const region_analysis> regions,
                           std::span<const std::string> patterns);

}  // namespace qelt
