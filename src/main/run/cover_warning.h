// The warning for a binary whose function symbols leave its code out: the
// survey, --list and --find see only what the symbols cover, so the run says
// what it cannot see, once per binary.
#pragma once

#include <optional>
#include <string>

namespace qelt {

struct binary;

// "PATH: no function symbols; ..." for code without any function symbol,
// "PATH: N of M bytes of code are in no function symbol; ..." for code that
// the symbols cover in part, "PATH: no sections to read (...)" for a file
// without section headers, nullopt otherwise (also for a binary without
// code). The path is escaped for the terminal.
std::optional<std::string> cover_warning(const binary& bin);

}  // namespace qelt
