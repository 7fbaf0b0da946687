// The mnemonic search of --find: which instructions of the analysed regions
// have a mnemonic matching one of the globs, and how many per mnemonic and
// binary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "report/find_result.h"

namespace qelt {

// Searches the regions (in order) for instructions whose mnemonic matches one
// of the patterns (lower-cased globs, the first match decides). A pattern that
// does not compile is reported on standard error and left out. Each
// instruction is listed and counted once per binary, however many regions
// hold it.
find_result find_mnemonics(std::span<const region_analysis> regions,
                           std::span<const std::string> patterns);

}  // namespace qelt
