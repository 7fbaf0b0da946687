// Abseil's string_view of this release is its own type: these convert
// between it and std::string_view without copying.
#pragma once

#include <string_view>

#include "absl/strings/string_view.h"

namespace qelt {

inline absl::string_view to_absl(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view from_absl(absl::string_view s) { return {s.data(), s.size()}; }

}  // namespace qelt
