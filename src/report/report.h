// The two report entries of an analysis run. Both take the same input so
// that the driver picks one through a single function pointer.
#pragma once

#include "report/report_input.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

using report_writer = void (*)(llvm::raw_ostream& out, const report_input& in);

// The text report: per-CPU header lines, then the overview of one or two
// builds, the region sections, or the diff sections of the pairs.
void print_report(llvm::raw_ostream& out, const report_input& in);

// The whole analysis as one JSON document (through write_json_document).
void write_json_report(llvm::raw_ostream& out, const report_input& in);

}  // namespace qelt
