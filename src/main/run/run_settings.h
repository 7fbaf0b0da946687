// What a run reads of its command line once its binaries are loaded: the
// regions, CPU models and searches it names and the form of its report.
#pragma once

#include <string>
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

// Whether the report shows the instructions' texts: the JSON document always
// does, the text report in its listings. Decoding skips them otherwise.
bool shows_insn_texts(const run_settings& settings);

}  // namespace qelt
