#pragma once

#include <optional>
#include <utility>

#include "llvm/Support/Error.h"

namespace qelt {

// The value of an LLVM result, or none when it holds an error: for readers of
// an untrusted file that skip what they cannot read rather than fail on it.
// The error is consumed, as LLVM requires of every error it returns.
template <class T>
std::optional<T> value_of(llvm::Expected<T> e) {
  if (!e) {
    llvm::consumeError(e.takeError());
    return std::nullopt;
  }
  return std::move(*e);
}

}  // namespace qelt
