// The report settings taken from the command line, shared by the text and the
// JSON report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "binary/machine/live_choice.h"

namespace qelt {

// The widest --width that is taken as given: a wider value pads diff cells to
// gigabytes of blanks, so it is cut to this.
inline constexpr uint32_t max_report_width = 1000;

// The orders of the overview that --sort names, the default first.
inline constexpr std::string_view sort_orders[] = {"addr",     "size", "spills",
                                                   "pressure", "warn", "name"};

struct report_options {
  bool listing = true;   // --listing (false with --nolisting)
  bool source = false;   // --source
  bool deps = false;     // --deps
  uint32_t top = 50;     // --top
  std::string sort = "addr";  // --sort, passed on unchecked
  uint32_t width = 110;  // --width, at most max_report_width
  std::string live;      // --live, as typed
  // What `live` selects, decided by the run on its target before any
  // listing is written (choose_live).
  live_choice live_registers;
};

}  // namespace qelt
