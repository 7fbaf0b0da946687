// What the reports read of a region that follows from its results, made
// once when the per-CPU phases are done, so that a report only formats: one
// estimate per unit, each CPU result's cost coverage, and the unit each
// instruction belongs to.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/cpu_result.h"

namespace qelt {

struct region_analysis;

// Completes the record after its estimates and findings: each CPU result
// gets one estimate per unit (a unit left without one gets a failed
// estimate, "no estimate was made for this unit"), one cost per instruction
// of the function (costs missing at the end count as unknown) and its cost
// coverage; the record gets the first unit of each of its instructions.
void finish_region(region_analysis& ra);

// Sets the record's summary and the counters of each loop of its function,
// for the reports. The summary holds insn_stats of its instructions, the
// uops and findings of its first CPU result, the loops and irreducible
// cycles wholly inside it and the function's frame size; a record without
// CPU results gets 0 for the counters that read one.
void fill_summaries(region_analysis& ra);

}  // namespace qelt
