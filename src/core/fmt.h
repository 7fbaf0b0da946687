// The one formatting facility of the program: std::format's syntax through
// {fmt}, since the standard library here has no <format>. All text formatting
// goes through qelt::format. A format written for every path of every unit on
// every CPU is compiled (FMT_COMPILE), so that its text is not parsed again
// at each use.
#pragma once

#include <fmt/compile.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace qelt {

using fmt::format;
using fmt::format_to;
using fmt::format_string;

}  // namespace qelt
