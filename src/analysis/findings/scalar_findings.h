// Findings about the front end, the integer units and store forwarding:
// microcoded instructions in loops, the JCC erratum, length-changing
// prefixes, 64-bit divisions, three-component LEAs, loads that cannot be
// forwarded from an overlapping store, and loop-closing jumps that do not
// macro-fuse.
#pragma once

#include <cstdint>

#include "analysis/findings/finding_context.h"

namespace qelt {

void find_microcoded(finding_ctx& c);
void find_jcc_erratum(finding_ctx& c);
void find_lcp_stalls(finding_ctx& c);
void find_div64_and_slow_lea(finding_ctx& c);
void find_store_forwarding(finding_ctx& c);
void find_unfused_loop_jumps(finding_ctx& c);

}  // namespace qelt
