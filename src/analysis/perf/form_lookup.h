// The measured form of an instruction on one CPU: the CPU's measured table
// looked up by the instruction's form key.
#pragma once

#include <optional>

#include "analysis/cpu_result.h"
#include "binary/cpu.h"
#include "binary/target.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

// The matched record, the measurement to use and its latency edges resolved
// to register units; nothing when the CPU has no measured table or the table
// lacks the form. Thread-safe.
std::optional<form_match> lookup_form(const cpu_model& cpu, const target& t,
                                      const llvm::MCInst& inst);

}  // namespace qelt
