// The --find mode: search the regions of every binary for mnemonics.
#pragma once

#include <memory>
#include <vector>

#include "main/settings.h"

namespace qelt {

struct binary;

// Collects and analyses the regions of each binary in order (no trip
// analysis, no CPU model, no --assume), searches them with the --find globs,
// writes the text or JSON result and ends the process: status 1 when nothing
// matched, else 0. `width` bounds the analysis pools.
[[noreturn]] void run_find_mode(const std::vector<std::unique_ptr<binary>>& binaries,
                                const run_settings& settings, unsigned width);

}  // namespace qelt
