// Findings about a region as a whole and about its loops, on every CPU:
// missing cost data, calls and spill traffic in loops, loops bound by a
// loop-carried chain, and small loops that straddle a 64-byte line.
#pragma once

#include "analysis/findings/finding_context.h"

namespace qelt {

void find_no_sched_data(finding_ctx& c);
void find_calls_in_loops(finding_ctx& c);
void find_loop_spills(finding_ctx& c);
void find_latency_bound(finding_ctx& c);
void find_loop_align(finding_ctx& c);

}  // namespace qelt
