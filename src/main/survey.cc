#include "main/survey.h"

#include <memory>
#include <string>
#include <utility>

#include "analysis/analyse_func.h"
#include "analysis/perf/costs.h"
#include "analysis/perf/findings.h"
#include "analysis/region_summary.h"
#include "binary/binary.h"
#include "binary/decode.h"
#include "binary/dwarf.h"
#include "binary/func.h"
#include "main/func_plan.h"

namespace qelt {

namespace {

struct survey_pool {
  const binary* bin = nullptr;
  std::span<const region> regions;
  const func_plan* plan = nullptr;
  std::span<const cpu_model* const> cpus;
  bool att = false;
  std::vector<region_analysis>* out = nullptr;
};

// What the overview reads of an analysed function once its regions are
// summarised: its binary, names, place and available registers.
std::shared_ptr<const func> header_of(const func& f) {
  auto h = std::make_shared<func>();
  h->binary = f.binary;
  h->name = f.name;
  h->demangled = f.demangled;
  h->section = f.section;
  h->lo = f.lo;
  h->hi = f.hi;
  h->gpr_avail = f.gpr_avail;
  h->vec_avail = f.vec_avail;
  h->mask_avail = f.mask_avail;
  return h;
}

// The whole analysis of function i and of each of its regions, as the
// separate pools would make it: costs per CPU model of the whole function,
// the findings of each region per CPU model, then the region's summary.
// Writes only the slots of the function's own regions.
void survey_worker(const survey_pool& pool, size_t i) {
  // The overview shows no instruction: no texts.
  std::shared_ptr<func> f = decode_planned(*pool.bin, *pool.plan, i, pool.att, {}, /*texts=*/false);
  analyse_func(*f);

  std::vector<shared_list<sched_info>> costs;
  costs.reserve(pool.cpus.size());
  for (const cpu_model* cpu : pool.cpus) costs.push_back(build_sched_infos(*f, *cpu));

  const std::span<const uint32_t> mine = regions_of(*pool.plan, i);
  std::vector<region_analysis> analyses;
  analyses.reserve(mine.size());
  for (uint32_t k : mine) {
    region_analysis ra = make_region_analysis(f, pool.regions[k], /*with_units=*/false);
    ra.cpus.resize(pool.cpus.size());
    for (size_t c = 0; c < pool.cpus.size(); ++c) {
      cpu_result& r = ra.cpus[c];
      r.cpu = pool.cpus[c];
      r.sched = costs[c];
      build_findings(ra, r);
    }
    ra.summary = region_summary_of(ra);
    for (cpu_result& r : ra.cpus) r.sched = {};
    ra.insns = {};
    analyses.push_back(std::move(ra));
  }

  std::shared_ptr<const func> head = header_of(*f);
  for (size_t j = 0; j < mine.size(); ++j) {
    analyses[j].func = head;
    (*pool.out)[mine[j]] = std::move(analyses[j]);
  }
}

}  // namespace

std::vector<region_analysis> analyse_survey(const binary& bin, std::span<const region> regions,
                                            bool att, std::span<const cpu_model* const> cpus,
                                            unsigned width) {
  func_plan plan = plan_funcs(bin, regions);
  survey_pool pool;
  pool.bin = &bin;
  pool.regions = regions;
  pool.plan = &plan;
  pool.cpus = cpus;
  pool.att = att;

  std::vector<region_analysis> out(regions.size());
  pool.out = &out;
  // Made here, before any worker asks for it under the DWARF lock.
  prepare_dwarf(bin, /*index_subprograms=*/true);
  run_pool(plan.representatives.size(), width, [&](size_t i) { survey_worker(pool, i); });
  return out;
}

}  // namespace qelt
