// The body of the JSON document of an analysis run: "cpus", then the
// whole-binary "functions", the "diffs" of two builds or the "regions".
#pragma once

#include <span>

#include "llvm/Support/JSON.h"

namespace qelt {

struct report_input;

// Writes "cpus" and one of "functions", "diffs", "regions" into the root
// object.
void json_analysis_body(const report_input& in, llvm::json::OStream& json);

}  // namespace qelt
