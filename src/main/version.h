// The program's own version, which --version prints beside the LLVM release
// it was built with.
#pragma once

#include <string_view>

namespace qelt {

inline constexpr std::string_view qelt_version = "0.9.0";

}  // namespace qelt
