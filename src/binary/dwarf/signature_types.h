// Parameter type classes read from a demangled function signature, for
// functions that have no DWARF entry. The rules follow the spelling of LLVM's
// Itanium demangler.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "binary/dwarf/param.h"

namespace qelt {

// Parameters spelt by a function's raw (mangled) name and its demangled text,
// in declaration order, with empty names and register -1. A "_ZNK" name (a
// const member function) starts the list with {"this", pointer}.
std::vector<param> signature_params(std::string_view name, std::string_view demangled);

// Class of one parameter's type text, such as "char const*" or "int (&) [4]".
param_class type_text_class(std::string_view type);

// `t` without surrounding whitespace and trailing const/volatile/restrict words.
std::string_view strip_type_qualifiers(std::string_view t);

// True when `t` is exactly one of the integral type names the demangler prints.
bool is_integral_name(std::string_view t);

// True when `t` contains "::*".
bool has_member_pointer(std::string_view t);

// For a text ending with ")": the text inside the bracket group that the last
// ")" closes; `t` is cut before the group's opener, trailing whitespace
// removed. None (and `t` unchanged) when the group does not open.
std::optional<std::string_view> split_last_group(std::string_view& t);

}  // namespace qelt
