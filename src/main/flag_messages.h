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

// The message for one line that Abseil wrote (without its newline): "ERROR:
// Unknown command line flag 'regoin'" becomes "qelt: --regoin: unknown
// flag; did you mean --region?" when `known` holds "region", every other
// line gets "qelt: " in place of Abseil's "ERROR: ". Control characters
// (a carriage return a flagfile line kept) are escaped as in visible(). An
// empty line stays empty.
std::string flag_message(std::string_view abseil_line, std::span<const std::string> known);

// The names in `known` one edit away from `name`: one letter added, dropped
// or changed, or two neighbouring letters swapped. In the order of `known`.
std::vector<std::string> one_edit_away(std::string_view name, std::span<const std::string> known);

// What a user may mean on the command line: every flag Abseil knows (qelt's
// and Abseil's own), "no" + the name of each bool flag, and the help
// options; sorted.
std::vector<std::string> known_flag_names();

// absl::ParseCommandLine, with Abseil's messages turned into qelt's on their
// way to standard error. Returns the positional arguments, the program's
// invocation name first; a bad flag ends the process with status 1 as
// Abseil does.
std::vector<char*> parse_command_line(int argc, char** argv);

}  // namespace qelt
