// The --cpus listing: one line per CPU-table row whose model LLVM can build,
// then a closing line.
#pragma once

#include "absl/status/status.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {

// Writes the listing; fails only when the x86-64 target cannot be set up.
absl::Status print_cpu_list(llvm::raw_ostream& out);

}  // namespace qelt
