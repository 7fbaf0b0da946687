// The analysis behind the whole-binary overview of one build, which reads of
// each function only its summary, its header fields and its findings: each
// function is decoded, analysed, costed and checked on one pool item, and its
// instructions are let go as soon as its regions' summaries are made.
#pragma once

#include <span>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/cpu.h"
#include "binary/region.h"
#include "core/pool.h"

namespace qelt {

struct binary;

// One region analysis per region, in region order, each with one cpu_result
// per CPU model (in order) that holds the region's findings, and with its
// summary made; the cost lists, the instruction lists and the function's
// instructions, blocks, loops, spill slots and frame facts are gone. The
// function keeps its binary, names, section, range and available registers.
// `att` picks AT&T instruction text.
std::vector<region_analysis> analyse_survey(const binary& bin, std::span<const region> regions,
                                            bool att, std::span<const cpu_model* const> cpus,
                                            unsigned width = default_pool_width());

}  // namespace qelt
