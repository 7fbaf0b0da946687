#include "main/builds.h"

#include "binary/binary.h"
#include "main/analyse_regions.h"
#include "main/collect_regions.h"
#include "main/survey.h"

namespace qelt {

std::vector<region_analysis> analyse_build(const binary& bin, const run_settings& settings,
                                           std::span<const assumption> assumptions,
                                           std::vector<bool>& used, unsigned width) {
  // The regions live only while their build is analysed.
  std::vector<region> regions = collect_regions(settings.overview, settings.specs, bin);
  return analyse_regions(bin, regions, settings.att, !settings.overview, assumptions, used,
                         width);
}

std::vector<region_analysis> survey_build(const binary& bin, const run_settings& settings,
                                          std::span<const cpu_model* const> cpus,
                                          unsigned width) {
  std::vector<region> regions = collect_regions(settings.overview, settings.specs, bin);
  return analyse_survey(bin, regions, settings.att, cpus, width);
}

}  // namespace qelt
