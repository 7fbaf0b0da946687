#include "support/whole_region.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include "analysis/finish_region.h"
#include "analysis/path_summary.h"
#include "analysis/region_summary.h"
#include "analysis/trips/growth.h"
#include "analysis/units.h"
#include "support/loaded.h"

namespace qelt::test {

region_analysis whole_region(std::shared_ptr<const func> f, std::string name, bool with_units) {
  region_analysis ra;
  if (!f) return ra;
  ra.name = std::move(name);
  ra.insns.resize(f->insns.size());
  std::iota(ra.insns.begin(), ra.insns.end(), 0u);
  if (with_units) {
    const uint64_t entry[] = {f->lo};
    ra.units = make_units(*f, ra.insns, entry);
  }
  if (f->binary != nullptr) ra.caches = &caches_of(*f->binary);
  ra.func = std::move(f);
  return ra;
}

cpu_result blank_result(const cpu_model& cpu, const region_analysis& ra) {
  cpu_result cr;
  cr.cpu = &cpu;
  cr.sched = std::vector<sched_info>(ra.func ? ra.func->insns.size() : 0);
  cr.estimates.resize(ra.units.size());
  return cr;
}

region_analysis& made_for_report(region_analysis& ra) {
  // The tests set paths by hand; their summary is what estimate() gives.
  for (cpu_result& cr : ra.cpus)
    for (unit_estimate& e : cr.estimates) summarise_paths(e);
  finish_region(ra);
  fill_growth(ra);
  fill_summaries(ra);
  return ra;
}

}  // namespace qelt::test
