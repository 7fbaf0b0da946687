// The --find mode: search the regions of every binary for mnemonics.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "main/settings.h"

namespace qelt {

struct build_caches;

// Collects and analyses the regions of each binary in order (no trip
// analysis, no CPU model, no --assume), searches them with the --find globs,
// writes the text or JSON result and ends the process: status 1 when nothing
// matched, else 0. `width` bounds the analysis pools.
[[noreturn]] void run_find_mode(std::span<const std::unique_ptr<build_caches>> builds,
                                const run_settings& settings, unsigned width);

}  // namespace qelt
