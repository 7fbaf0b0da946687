// Prefix tests on names (LLVM opcode names and the like).
#pragma once

#include <initializer_list>
#include <string_view>

namespace qelt {

// Whether `text` starts with one of `prefixes`; an empty prefix never matches.
inline bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (!p.empty() && text.starts_with(p)) return true;
  return false;
}

}  // namespace qelt
