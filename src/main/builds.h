// The analysis of the one or two builds of a run.
#pragma once

#include <span>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/cpu.h"
#include "main/assume.h"
#include "main/settings.h"

namespace qelt {

struct binary;

// Collects the regions of `bin` and analyses them (the trip analysis only
// when regions were named); assumptions that named an input of a function of
// this build get their `used` entry set.
std::vector<region_analysis> analyse_build(const binary& bin, const run_settings& settings,
                                           std::span<const assumption> assumptions,
                                           std::vector<bool>& used, unsigned width);

// The overview of one build: collects every function of `bin` and analyses
// each whole on one pool item, its findings per CPU model included, keeping
// only the summaries, findings and function headers the overview reads
// (see analyse_survey). run_analyses must not run on the result.
std::vector<region_analysis> survey_build(const binary& bin, const run_settings& settings,
                                          std::span<const cpu_model* const> cpus,
                                          unsigned width);

}  // namespace qelt
