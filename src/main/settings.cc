/*
 * Copies the parsed command-line flags into one run_settings value and settles the colours of
 * standard output. The flags must be parsed before either step, and apply_colour needs the
 * settings from read_settings because the JSON choice feeds into the colour decision.
 */
#include "main/settings.h"

#include <algorithm>

#include "absl/flags/flag.h"
#include "llvm/Support/raw_ostream.h"
#include "main/flags.h"

namespace qelt {

namespace {

std::vector<std::string> without_empty(std::vector<std::string> items) {
  // The order of the remaining items is kept: "a", "", "b" becomes "a", "b", and a list of empty
  // strings becomes an empty list.
  items.erase(std::remove(items.begin(), items.end(), std::string()), items.end());
  return items;
}

}  // namespace

run_settings read_settings() {
  run_settings s;
  s.specs = absl::GetFlag(FLAGS_region).items;
  s.cpus = without_empty(absl::GetFlag(FLAGS_cpu));
  s.finds = without_empty(absl::GetFlag(FLAGS_find));
  s.json = absl::GetFlag(FLAGS_json);
  s.att = absl::GetFlag(FLAGS_att);
  // Depends on the specs set above: a run that names no region surveys the whole binary.
  s.overview = s.specs.empty();
  s.report.listing = absl::GetFlag(FLAGS_listing);
  s.report.source = absl::GetFlag(FLAGS_source);
  s.report.deps = absl::GetFlag(FLAGS_deps);
  s.report.top = absl::GetFlag(FLAGS_top);
  s.report.sort = absl::GetFlag(FLAGS_sort);
  // A larger --width is cut to the maximum without a message.
  s.report.width = std::min(absl::GetFlag(FLAGS_width), max_report_width);
  s.report.live = absl::GetFlag(FLAGS_live);
  return s;
}

bool colour_wanted(std::string_view color, bool json, bool terminal_has_colours) {
  if (color == "always") return true;
  if (color == "never") return false;
  return !json && terminal_has_colours;
}

void apply_colour(const run_settings& settings) {
  llvm::raw_fd_ostream& out = llvm::outs();
  out.enable_colors(colour_wanted(absl::GetFlag(FLAGS_color), settings.json, out.has_colors()));
}

}  // namespace qelt
