#include "core/glob.h"

#include <utility>

#include "absl/status/status.h"
#include "llvm/Support/Error.h"

namespace qelt {

namespace {

// Upper bound on the sub-patterns that brace alternatives expand into. LLVM
// turns brace expansion off altogether when no bound is given; the bound also
// keeps a pattern such as "{a,b}{a,b}{a,b}..." from growing without limit.
constexpr size_t max_brace_subpatterns = 1024;

}  // namespace

absl::StatusOr<glob> glob::create(std::string_view pattern_text) {
  glob g;
  g.text = std::make_unique<std::string>(pattern_text);
  llvm::Expected<llvm::GlobPattern> compiled =
      llvm::GlobPattern::create(*g.text, max_brace_subpatterns);
  if (!compiled) return absl::InvalidArgumentError(llvm::toString(compiled.takeError()));
  g.pattern = std::move(*compiled);
  return g;
}

}  // namespace qelt
