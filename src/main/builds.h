// The analysis of the one or two builds of a run and the pairing of their
// regions.
#pragma once

#include <span>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/cpu.h"
#include "main/assume.h"
#include "main/settings.h"
#include "report/pair_regions.h"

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

// For two builds with named regions: the two-sided pairs in their order, then
// the one-sided regions of A and of B joined by position (the k-th A-only
// with the k-th B-only); what the longer leftover list has beyond the shorter
// is dropped.
std::vector<region_pair> pair_by_position(std::span<const region_pair> pairs);

}  // namespace qelt
