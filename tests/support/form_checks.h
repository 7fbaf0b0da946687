// The measured-form lookups that the tests and benchmarks check the shape
// cache against: the full match of an instruction, through the cache as the
// cost records take it or from the instruction's own key built anew, and the
// key as the cache derives it.
#pragma once

#include <optional>

#include "analysis/cpu_result.h"
#include "analysis/perf/form_key.h"
#include "binary/machine/cpu.h"
#include "binary/machine/target.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

// The full match of `inst` as the cost records keep it; absent when the CPU
// model has no measured table or the table lacks the instruction's form.
std::optional<form_match> lookup_form(const cpu_model& cpu, const target& t,
                                      const llvm::MCInst& inst);

// The same lookup by the instruction's own key, printed and built anew on
// every call, without the shape cache: what the cache stands for.
std::optional<form_match> lookup_form_by_key(const cpu_model& cpu, const target& t,
                                             const llvm::MCInst& inst);

// The key of `inst` as the cache derives it: its shape's key, with the
// instruction's own registers in the entries and units of the memory
// operand. False for an instruction whose shape does not determine its key.
bool cached_form_key(const target& t, const llvm::MCInst& inst, form_key& out);

}  // namespace qelt
