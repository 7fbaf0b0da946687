#include "report/report.h"

#include "llvm/Support/raw_ostream.h"
#include "report/json_document.h"
#include "report/report_options.h"

namespace qelt {

// The text report's sections are not part of this build yet: nothing is
// written.
void print_report(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                  std::span<const region_analysis> a, bool two_builds,
                  std::span<const region_analysis> b, std::span<const region_pair> pairs,
                  bool overview, const report_options& options) {}

// The analysis body is not part of this build yet: the document holds only
// its frame.
void write_json_report(llvm::raw_ostream& out, std::span<const cpu_model* const> cpus,
                       std::span<const region_analysis> a, bool two_builds,
                       std::span<const region_analysis> b, std::span<const region_pair> pairs,
                       bool overview, const report_options& options) {
  write_json_document(out, [](llvm::json::OStream&) {});
}

}  // namespace qelt
