#include "analysis/perf/form_lookup.h"

namespace qelt {

// Until form keys are built, no instruction matches a measured form and every
// cost comes from LLVM's scheduling model.
std::optional<form_match> lookup_form(const cpu_model&, const target&, const llvm::MCInst&) {
  return std::nullopt;
}

}  // namespace qelt
