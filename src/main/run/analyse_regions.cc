#include "main/run/analyse_regions.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyse_func.h"
#include "analysis/analysis_caches.h"
#include "analysis/trips/trips.h"
#include "analysis/trips/walk_ctx.h"
#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/dwarf/dwarf.h"
#include "binary/decode/func.h"
#include "binary/dwarf/params.h"
#include "main/run/func_plan.h"
#include "main/run/planned_pool.h"

namespace qelt {

namespace {

// From this many functions on, one of them is nearly sure to lack DWARF at
// its start and so need the index of all subprogram entries.
constexpr size_t many_funcs_for_dwarf_index = 64;

}  // namespace

std::vector<region_analysis> analyse_planned(const analysis_caches& caches, const func_plan& plan,
                                             size_t i,
                                             std::span<const region> regions,
                                             std::span<const uint32_t> mine, bool att,
                                             bool texts, bool with_units,
                                             std::shared_ptr<func>& f, bool labels) {
  f = decode_planned(caches.loaded.bin, plan, i, att, {}, texts, labels);
  analyse_func(caches, *f);
  return planned_records(&caches, f, regions, mine, with_units);
}

std::vector<bool> analyse_func_trips(func& f, std::span<const param> params,
                                     std::span<const assumption> assumptions) {
  walk_ctx ctx;
  ctx.func = &f;
  ctx.target = f.binary->target.get();
  ctx.reg_model = &f.binary->target->regs;
  ctx.trips = &f.trips;
  return analyse_trips(ctx, params, assumptions);
}

void prepare_plan_dwarf(const dwarf_reader& dw, const func_plan& plan) {
  prepare_dwarf(dw, plan.representatives.size() >= many_funcs_for_dwarf_index);
}

std::vector<region_analysis> analyse_regions(const analysis_caches& caches,
                                             std::span<const region> regions,
                                             bool att, bool trips,
                                             std::span<const assumption> assumptions,
                                             std::vector<bool>& used, unsigned width,
                                             bool texts) {
  // One function per distinct decode range; the first region that shows a
  // range is the one decoded.
  func_plan plan = plan_funcs(caches.loaded.bin, regions);
  // Made here, before any worker asks for it under the DWARF lock.
  prepare_plan_dwarf(caches.loaded.dwarf, plan);
  std::vector<std::shared_ptr<func>> funcs(plan.representatives.size());
  std::vector<region_analysis> out =
      run_planned(plan, width, [&](size_t i, std::span<const uint32_t> mine) {
        std::vector<region_analysis> made =
            analyse_planned(caches, plan, i, regions, mine, att, texts, trips, funcs[i]);
        // The function stays for the rest of the run.
        fit_analysis_records(*funcs[i]);
        return made;
      });

  if (trips) {
    // One list of assumption flags per function, merged after the join.
    // The parameters' DWARF is read under its own lock.
    std::vector<std::vector<bool>> func_used(funcs.size());
    run_pool(funcs.size(), width, [&](size_t i) {
      func_used[i] = analyse_func_trips(*funcs[i], function_params(caches.loaded.dwarf, *funcs[i]),
                                        assumptions);
    });
    for (const std::vector<bool>& flags : func_used)
      for (size_t k = 0; k < flags.size() && k < used.size(); ++k)
        if (flags[k]) used[k] = true;
  }

  return out;
}

}  // namespace qelt
