// Abseil reports the flags it rejects on std::cerr, as "ERROR: ..." lines,
// and then ends the process. While qelt parses its command line those lines
// become qelt's own messages: "qelt: " first, and an unknown flag one edit
// away from a known one names the known one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

// absl::ParseCommandLine, with Abseil's messages turned into qelt's on their
// way to standard error. Returns the positional arguments, the program's
// invocation name first; a bad flag ends the process with status 1 as
// Abseil does.
std::vector<char*> parse_command_line(int argc, char** argv);

}  // namespace qelt
