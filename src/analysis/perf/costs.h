// Per-instruction costs on one CPU model: micro-operations, latency,
// reciprocal throughput and scheduling class from LLVM's scheduling model,
// replaced by the measured tables where they know the instruction's form.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/perf/port_model.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"
#include "llvm/MC/MCSchedule.h"

namespace qelt {

// One record per instruction of `f` (index = instruction index). The no-ops
// and CET landing pads cost one micro-operation without latency or ports
// where nothing measured them; so does an instruction whose LLVM class is a
// catch-all placeholder (marked `placeholder`).
// With the CPU's port model, `llvm_ports` also marks the measured port
// terms that name no resource of it; without, only measurements that name
// no ports.
// On a CPU that borrows its costs (cpu_model::borrows_from), a form its own
// table lacks takes the borrowed table's row before LLVM's class, and a
// division or square root whose latency its own table does not give takes
// the least of that latency and its measured throughput: the divider's
// speed follows the operands, and a lower bound takes the fastest figure
// known (on Zen 5, Zen 4's measured divider throughputs are those of the
// core's small operands, LLVM's latencies those of its large ones).
std::vector<sched_info> build_sched_infos(const func& f, const cpu_model& cpu,
                                          const port_model* pm = nullptr);

// The records of `f` on each of `cpus` (with its port model in `pms`, or
// null), as the single-CPU call gives them: what of an instruction no CPU
// changes (its measured form's key and registers) is found once for all.
std::vector<std::vector<sched_info>> build_sched_infos(const func& f,
                                                       std::span<const cpu_model* const> cpus,
                                                       std::span<const port_model* const> pms);

// The write resources of the record's class: port names, each followed by
// "x" and its cycles when held two cycles or more, blank-separated.
std::string sched_class_resources_text(const cpu_model& cpu, const sched_info& s);

}  // namespace qelt
