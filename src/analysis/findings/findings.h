// The findings of one region on one CPU model: short diagnostic notes on
// single instructions (CPU quirks the code runs into, code shapes that cost
// cycles in loops, missing cost data), kept sorted by address and then from
// errors down to infos.
#pragma once

#include "analysis/cpu_result.h"
#include "analysis/findings/func_walks.h"
#include "analysis/region_analysis.h"

namespace qelt {

// Runs every check on the region for the CPU model of `out` (one of the
// region's results, its costs and estimates filled) and leaves the appended
// findings sorted. Reports nothing; missing inputs raise nothing. `walks`,
// when given, is walk_func of the region's function, shared by all its
// regions and CPU models; otherwise the function is walked here.
void build_findings(const region_analysis& ra, cpu_result& out,
                    const func_walks* walks = nullptr);

// Stable order of findings: by address, then by severity, highest first.
void sort_findings(std::vector<finding>& findings);

}  // namespace qelt
