// The two report entries of an analysis run. Both take the same arguments so
// that the driver picks one through a single function pointer.
#pragma once

#include <span>

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct cpu_model;
struct region_analysis;
struct region_pair;
struct report_options;

// out: standard output; cpus: the CPU models in --cpu order (never empty);
// a, b: the region analyses of build A and B (b empty for one build);
// pairs: the pairing of the two builds (empty for one build); overview: no
// --region was given.
using report_writer = void (*)(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                               std::span<const region_analysis> a, bool two_builds,
                               std::span<const region_analysis> b,
                               std::span<const region_pair> pairs, bool overview,
                               const report_options& options);

// The text report: per-CPU header lines, then the overview of one or two
// builds, the region sections, or the diff sections of the pairs.
void print_report(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                  std::span<const region_analysis> a, bool two_builds,
                  std::span<const region_analysis> b, std::span<const region_pair> pairs,
                  bool overview, const report_options& options);

// The whole analysis as one JSON document (through write_json_document).
void write_json_report(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                       std::span<const region_analysis> a, bool two_builds,
                       std::span<const region_analysis> b, std::span<const region_pair> pairs,
                       bool overview, const report_options& options);

}  // namespace qelt
