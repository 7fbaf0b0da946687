#include "report/report.h"

#include <string>

#include "analysis/region_analysis.h"
#include "binary/cpu.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/diff_section.h"
#include "report/json_document.h"
#include "report/overview.h"
#include "report/pair_regions.h"
#include "report/region_section.h"
#include "report/report_options.h"
#include "report/text.h"
#include "report/two_build_overview.h"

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
    print_two_build_overview(out, a, b, pairs, options);
    return;
  }
  if (overview) {
    print_overview(out, a, options);
    return;
  }
  if (two_builds) {
    // The driver keeps only two-sided pairs here; any other entry has
    // nothing to compare and is passed over.
    for (const region_pair& p : pairs)
      if (p.a && p.b && *p.a < a.size() && *p.b < b.size())
        print_region_diff(out, a[*p.a], b[*p.b], options);
    return;
  }
  for (const region_analysis& ra : a) print_region(out, ra, options);
}

// The analysis body is not part of this build yet: the document holds only
// its frame.
void write_json_report(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                       std::span<const region_analysis> a, bool two_builds,
                       std::span<const region_analysis> b, std::span<const region_pair> pairs,
                       bool overview, const report_options& options) {
  write_json_document(out, [](llvm::json::OStream&) {});
}

}  // namespace qelt
