// The measured form of one instruction on one CPU model: which record of the
// CPU's measured table applies (the plain form or the variant measured with
// all register sources the same register), which of its measurements, the
// operand latencies in terms of the instruction's own register units, and
// the registers it does not really depend on (zero idioms).
#pragma once

#include <optional>

#include "analysis/cpu_result.h"
#include "binary/cpu.h"
#include "binary/target.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

// Absent when the CPU model has no measured table or the table lacks the
// instruction's form. Reads only immutable data; thread-safe.
std::optional<form_match> lookup_form(const cpu_model& cpu, const target& t, const llvm::MCInst& inst);

}  // namespace qelt
