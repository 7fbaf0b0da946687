// The one formatting facility of the program: std::format's syntax through
// {fmt}, since the standard library here has no <format>. All text formatting
// goes through qelt::format.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace qelt {

using fmt::format;
using fmt::format_to;
using fmt::format_string;

}  // namespace qelt
