// The flags a run reads once its binaries are loaded, and the colours of
// standard output.
#pragma once

#include <string_view>

#include "main/run/run_settings.h"

namespace qelt {

run_settings read_settings();

// Whether standard output gets colours: "always" and "never" decide alone;
// anything else means off for JSON, else whatever the terminal takes.
bool colour_wanted(std::string_view color, bool json, bool terminal_has_colours);

// Decides the colours of standard output once, from --color and --json.
void apply_colour(const run_settings& settings);

}  // namespace qelt
