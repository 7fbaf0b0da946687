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

std::vector<region_pair> pair_by_position(std::span<const region_pair> pairs) {
  std::vector<region_pair> out;
  std::vector<uint64_t> only_a, only_b;
  for (const region_pair& p : pairs) {
    if (p.a && p.b)
      out.push_back(p);
    else if (p.a)
      only_a.push_back(*p.a);
    else if (p.b)
      only_b.push_back(*p.b);
  }
  for (size_t k = 0; k < only_a.size() && k < only_b.size(); ++k)
    out.push_back({only_a[k], only_b[k]});
  return out;
}

}  // namespace qelt
