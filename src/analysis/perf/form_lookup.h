// The measured form of one instruction on one CPU model: which record of the
// CPU's measured table applies (the plain form or the variant measured with
// all register sources the same register), which of its measurements, the
// operand latencies in terms of the instruction's own register units, and
// the registers it does not really depend on (zero idioms).
//
// The key of an instruction is derived from its printed text, once per shape
// of instruction (binary/insn_shape.h) on each thread, and found in each
// CPU's table once per shape as well (analysis/perf/form_cache.h); every
// instruction then takes its records by that shape.
#pragma once

#include <optional>

#include "analysis/cpu_result.h"
#include "binary/cpu.h"
#include "binary/target.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

// Absent when the CPU model has no measured table or the table lacks the
// instruction's form. Reads only immutable data and the calling thread's
// cache; thread-safe.
std::optional<form_match> lookup_form(const cpu_model& cpu, const target& t, const llvm::MCInst& inst);

// The same match as the cost records keep it; without a record when absent.
measured_form lookup_measured(const cpu_model& cpu, const target& t, const llvm::MCInst& inst);

// The full match of a kept one: its used measurement, latency edges and
// dependency-breaking registers.
form_match expand_match(const measured_form& m);

// The lookup by the instruction's own key, printed and built anew on every
// call: what the shape cache stands for. For tests and benchmarks that check
// the cache against it.
std::optional<form_match> lookup_form_by_key(const cpu_model& cpu, const target& t,
                                             const llvm::MCInst& inst);

}  // namespace qelt
