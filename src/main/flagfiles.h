// A look at the --flagfile chain before Abseil parses the command line.
// Abseil reads every flagfile that a flagfile names, with no end when one
// includes itself, so cycles and runaway nesting are caught first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qelt {

// A flagfile larger than this is a bad flag.
inline constexpr uint64_t max_flagfile_bytes = 1ull << 20;

// The problem with the flagfiles that `argv` names, directly, through other
// flagfiles or through FLAGS_flagfile of --fromenv and --tryfromenv: one that
// is no regular file (a FIFO, a device, a directory), cannot be read to its
// end or holds more than max_flagfile_bytes, one that begins with a UTF-8
// byte-order mark, one that includes itself, nesting deeper than 32 files,
// more than 1000 files read in all, or a line that Abseil's parser cannot
// take ("-", "--=x", "-=x"). nullopt when there is none. Files that are
// missing or may not be opened are left for Abseil to report.
std::optional<std::string> flagfile_problem(int argc, char** argv);

}  // namespace qelt
