// The help configuration and the usage text of qelt.
#pragma once

#include <string>

namespace qelt {

// The usage text shown by --help (no trailing newline).
extern const char* const usage_text;

// Installs the help configuration and the usage text; call before parsing.
void install_usage();

}  // namespace qelt
