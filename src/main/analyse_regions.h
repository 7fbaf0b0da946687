// Decoding and analysing the regions of one build: every distinct function
// once, on worker pools, then one region analysis per region.
#pragma once

#include <span>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/region.h"
#include "main/assume.h"
#include "core/pool.h"

namespace qelt {

struct binary;

// Returns one region analysis per region, in region order; regions with the
// same decode range share one decoded and analysed function. With `trips`
// (regions were named) the functions' parameters are read and the trip
// analysis runs, and every assumption that named an input of some function
// gets its `used` entry set. `att` picks AT&T instruction text. `width`
// bounds the workers of each pool.
std::vector<region_analysis> analyse_regions(const binary& bin, std::span<const region> regions,
                                             bool att, bool trips,
                                             std::span<const assumption> assumptions,
                                             std::vector<bool>& used,
                                             unsigned width = default_pool_width());

}  // namespace qelt
