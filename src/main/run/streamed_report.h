// The report of one build with regions named, written while the build is
// analysed: each function is decoded, analysed on every CPU model and its
// regions' sections formatted on one pool item, then its records go, so the
// analyses of the whole build are never held at once.
#pragma once

#include <cstddef>
#include <span>

#include "binary/machine/cpu.h"
#include "main/run/assume.h"
#include "main/run/run_settings.h"
#include "report/report.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct analysis_caches;

// Whether a run's report is written this way: one build, regions named,
// no --assume (its warnings come before the report) and no --source
// (source lines are read on the calling thread alone).
bool streams_report(size_t builds, const run_settings& settings,
                    std::span<const assumption> assumptions);

// Collects the regions of the binary of `caches`, then analyses them and writes the report to
// `out` through `write` at once, on `width` threads; the output is the same
// as that of analyse_run and the same writer. Returns the run's status: 1
// when no region was collected (the text report is then left out, the JSON
// document written with its empty list), else 0.
int write_streamed_report(llvm::raw_ostream& out, const analysis_caches& caches,
                          const run_settings& settings, std::span<const cpu_model* const> cpus,
                          report_writer write, unsigned width);

}  // namespace qelt
