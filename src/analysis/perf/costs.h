// Per-instruction costs on one CPU model: micro-operations, latency,
// reciprocal throughput and scheduling class from LLVM's scheduling model,
// replaced by the measured tables where they know the instruction's form.
#pragma once

#include <string>
#include <vector>

#include "analysis/cpu_result.h"
#include "binary/cpu.h"
#include "binary/func.h"
#include "llvm/MC/MCSchedule.h"

namespace qelt {

// One record per instruction of `f` (index = instruction index).
std::vector<sched_info> build_sched_infos(const func& f, const cpu_model& cpu);

// The class description of a scheduling class on the CPU; null when the
// model has no class table, the class is 0 or out of range.
const llvm::MCSchedClassDesc* class_desc_of(const cpu_model& cpu, uint32_t sched_class);

// Whether the CPU's scheduling model has a class table.
bool has_sched_model(const cpu_model& cpu);

// The write resources of the record's class: port names, each followed by
// "x" and its cycles when held two cycles or more, blank-separated.
std::string sched_class_resources_text(const cpu_model& cpu, const sched_info& s);

}  // namespace qelt
