#include "report/report.h"

#include <string>

#include "analysis/region_analysis.h"
#include "binary/cpu.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/json_analysis.h"
#include "report/json_document.h"
#include "report/overview.h"
#include "report/region_section.h"
#include "report/report_options.h"
#include "report/text.h"

namespace qelt {

namespace {

void print_cpu_header(llvm::raw_ostream& out, const cpu_model& cpu) {
  out << "   cpu ";
  write_coloured(out, llvm::raw_ostream::MAGENTA, true, cpu.name);
  if (!cpu.model_of.empty())
    write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                   "  sched model shared with " + cpu.model_of + " (no dedicated LLVM model)");
  if (cpu.dispatch_override)
    write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                   qelt::format("  dispatch width {} (overrides model)", cpu.dispatch_width));
  out << "\n";
}

}  // namespace

void print_report(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                  std::span<const region_analysis> a, bool two_builds,
                  std::span<const region_analysis> b, std::span<const region_pair> pairs,
                  bool overview, const report_options& options) {
  for (const cpu_model* cpu : cpus)
    if (cpu) print_cpu_header(out, *cpu);
  if (overview && two_builds) {
    // The two-build overview is not part of this build yet.
    return;
  }
  if (overview) {
    print_overview(out, a, options);
    return;
  }
  if (two_builds) {
    // The diff sections are not part of this build yet.
    return;
  }
  for (const region_analysis& ra : a) print_region(out, ra, options);
}

void write_json_report(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                       std::span<const region_analysis> a, bool two_builds,
                       std::span<const region_analysis> b, std::span<const region_pair> pairs,
                       bool overview, const report_options& options) {
  const json_analysis_ctx ctx{cpus, a, two_builds, b, pairs, overview, options};
  write_json_document(out, [&](llvm::json::OStream& json) { json_analysis_body(ctx, json); });
}

}  // namespace qelt
