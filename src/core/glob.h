// Compiled glob patterns: the one wrapper around llvm::GlobPattern, used for
// --find mnemonic patterns and --region name patterns.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "llvm/Support/GlobPattern.h"

namespace qelt {

// A compiled pattern with its text. The compiled pattern points into the
// characters of `text`, so the text has its own heap allocation that travels
// with the glob when it is moved; a glob is movable and never copied.
// Members are destroyed in reverse order: the pattern first, then its text.
struct glob {
  std::unique_ptr<std::string> text;
  llvm::GlobPattern pattern;

  glob() = default;
  glob(glob&&) = default;
  glob& operator=(glob&&) = default;
  glob(const glob&) = delete;
  glob& operator=(const glob&) = delete;

  // Compiles a pattern: "?" one character, "*" any run, bracket sets, brace
  // alternatives, backslash escapes. A bad pattern is InvalidArgument with
  // LLVM's message.
  static absl::StatusOr<glob> create(std::string_view pattern_text);

  // True when the whole of `s` matches.
  bool match(std::string_view s) const {
    return pattern.match(llvm::StringRef(s.data(), s.size()));
  }
};

}  // namespace qelt
