// The latency of one acyclic path of an estimate unit: its data-dependency
// graph over register units and memory locations, the critical path of one
// pass and, for loops, the loop-carried recurrence, with every dependency
// found.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "analysis/cpu_result.h"
#include "analysis/perf/latency_nodes.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

// A path estimate with `recurrence`, `critical_path` and `deps` filled and
// every other field at its initial value.
path_estimate path_latency(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                           bool loop, std::span<const uint32_t> path_insns);
// The same on the path's nodes, their latencies set on `cpu` from `sched`.
path_estimate latency_of_nodes(const func& f, const cpu_model& cpu,
                               std::span<const sched_info> sched, bool loop, const path_nodes& pn);

// "add×2 → imul via rax": runs of equal mnemonics, and for a recurrence the
// register (or "memory") it closes through, and " over 2 iterations" where
// it takes more than one.
std::string chain_text(const func& f, const dep_chain& c);

// The units of a set in ascending order.
llvm::SmallVector<uint16_t, 16> regs_of(const reg_set& s);

}  // namespace qelt
