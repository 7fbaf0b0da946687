// The flags a run reads once its binaries are loaded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/report_options.h"

namespace qelt {

struct run_settings {
  std::vector<std::string> specs;  // --region
  std::vector<std::string> cpus;   // --cpu, empty items removed
  std::vector<std::string> finds;  // --find, empty items removed
  bool json = false;
  bool att = false;
  bool overview = true;  // no --region
  report_options report;
};

run_settings read_settings();

// Whether the report shows the instructions' texts: the JSON document always
// does, the text report in its listings. Decoding skips them otherwise.
bool shows_insn_texts(const run_settings& settings);

// Whether standard output gets colours: "always" and "never" decide alone;
// anything else means off for JSON, else whatever the terminal takes.
bool colour_wanted(std::string_view color, bool json, bool terminal_has_colours);

// Decides the colours of standard output once, from --color and --json.
void apply_colour(const run_settings& settings);

}  // namespace qelt
