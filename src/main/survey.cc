#include "main/survey.h"

#include <memory>
#include <string>
#include <utility>

#include "analysis/analyse_func.h"
#include "analysis/perf/port_model.h"
#include "analysis/region_summary.h"
#include "binary/binary.h"
#include "binary/decode.h"
#include "binary/dwarf.h"
#include "binary/func.h"
#include "main/func_plan.h"
#include "main/planned_pool.h"
#include "main/run_analyses.h"

namespace qelt {

namespace {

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

}  // namespace

std::vector<region_analysis> analyse_survey(const binary& bin, std::span<const region> regions,
                                            bool att, std::span<const cpu_model* const> cpus,
                                            unsigned width) {
  func_plan plan = plan_funcs(bin, regions);
  const std::vector<port_model> ports = make_port_models(cpus);
  // Made here, before any worker asks for it under the DWARF lock.
  prepare_dwarf(bin, /*index_subprograms=*/true);
  // The whole analysis of function i and of each of its regions, through the
  // per-CPU phases on this worker alone; then each region's summary is made
  // and all but the function's header let go.
  return run_planned(plan, width, [&](size_t i, std::span<const uint32_t> mine) {
    // The overview shows no instruction: no texts.
    std::shared_ptr<func> f = decode_planned(bin, plan, i, att, {}, /*texts=*/false);
    analyse_func(*f);
    std::vector<region_analysis> made = planned_records(f, regions, mine, /*with_units=*/false);
    std::vector<region_analysis>* one[] = {&made};
    run_analyses(cpus, ports, one, /*width=*/1);
    const std::shared_ptr<const func> head = header_of(*f);
    for (region_analysis& ra : made) {
      ra.summary = region_summary_of(ra);
      for (cpu_result& r : ra.cpus) r.sched = {};
      ra.insns = {};
      ra.func = head;
    }
    return made;
  });
}

}  // namespace qelt
