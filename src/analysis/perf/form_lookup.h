// The measured form of one instruction on one CPU model: which record of the
// CPU's measured table applies (the plain form or the variant measured with
// all register sources the same register), which of its measurements, the
// operand latencies in terms of the instruction's own register units, and
// the registers it does not really depend on (zero idioms).
//
// The key of an instruction is derived from its printed text, once per shape
// of instruction (binary/decode/insn_shape.h) on each thread, and found in each
// CPU's table once per shape as well (analysis/perf/form_cache.h); every
// instruction then takes its records by that shape.
#pragma once

#include <optional>

#include "analysis/cpu_result.h"
#include "analysis/perf/form_cache.h"
#include "binary/decode/insn_shape.h"
#include "binary/machine/cpu.h"
#include "binary/machine/target.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

// The kept match of an instruction on one CPU model; without a record when
// the CPU model has no measured table or the table lacks the instruction's
// form. A form the CPU's own table lacks is looked up in the table it
// borrows from (cpu_model::borrowed_forms), and `borrowed` (when given)
// tells that the match is that table's; a 512-bit form is not borrowed from
// a CPU that runs it as two halves for one that does not, or the other way
// round. Reads only immutable data and the calling thread's cache;
// thread-safe. `shape_number` as for find_cached_form.
measured_form lookup_measured(const cpu_model& cpu, const target& t, const llvm::MCInst& inst,
                              uint32_t shape_number = no_shape_number,
                              bool* borrowed = nullptr);

// The same for a form that find_insn_form gave on the calling thread: what
// of the instruction no table changes is found once for all CPU models.
measured_form lookup_measured(const cpu_model& cpu, const target& t, const insn_form& f,
                              bool* borrowed = nullptr);

// The kept match of an instruction whose key found `plain` in a table, with
// the key's " same_reg" variant `same_reg` (null when the table lacks it),
// the registers of the key's entries and the units of the memory operand's
// base and index (-1 none), as a key or the shape cache gives them.
measured_form match_of_record(const target& t, const form_record& plain,
                              const form_record* same_reg, llvm::ArrayRef<uint32_t> operand_regs,
                              int16_t base_unit, int16_t index_unit);

// The full match of a kept one: its used measurement, latency edges and
// dependency-breaking registers.
form_match expand_match(const measured_form& m);
// Only its latency edges and dependency-breaking registers, into the
// caller's lists, replacing what they held: the latency nodes take them
// instruction after instruction on every CPU, and a list on the caller's
// stack costs nothing to make where a memo of expansions costs a lookup
// into a large table.
void match_edges(const measured_form& m, llvm::SmallVectorImpl<latency_edge>& edges,
                 reg_set& dep_breaking);

}  // namespace qelt
