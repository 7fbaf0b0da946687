#include "main/analyse_regions.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/analyse_func.h"
#include "analysis/trips/trips.h"
#include "analysis/trips/walk_ctx.h"
#include "binary/binary.h"
#include "binary/decode.h"
#include "binary/dwarf.h"
#include "binary/func.h"
#include "binary/params.h"
#include "main/func_plan.h"
#include "main/planned_pool.h"

namespace qelt {

namespace {

// From this many functions on, one of them is nearly sure to lack DWARF at
// its start and so need the index of all subprogram entries.
constexpr size_t many_funcs_for_dwarf_index = 64;

}  // namespace

std::vector<region_analysis> analyse_regions(const binary& bin, std::span<const region> regions,
                                             bool att, bool trips,
                                             std::span<const assumption> assumptions,
                                             std::vector<bool>& used, unsigned width) {
  // One function per distinct decode range; the first region that shows a
  // range is the one decoded.
  func_plan plan = plan_funcs(bin, regions);
  // Made here, before any worker asks for it under the DWARF lock.
  prepare_dwarf(bin, plan.representatives.size() >= many_funcs_for_dwarf_index);
  std::vector<std::shared_ptr<func>> funcs(plan.representatives.size());
  // Function i is decoded and analysed, then the record of each of its
  // regions is made: the region's instruction lists depend only on the
  // analysed function (the trip analysis, which runs later, adds nothing
  // they read).
  std::vector<region_analysis> out =
      run_planned(plan, width, [&](size_t i, std::span<const uint32_t> mine) {
        std::shared_ptr<func> f = decode_planned(bin, plan, i, att);
        analyse_func(*f);
        // The function stays for the rest of the run.
        fit_analysis_records(*f);
        std::vector<region_analysis> made = planned_records(f, regions, mine, trips);
        funcs[i] = std::move(f);
        return made;
      });

  if (trips) {
    // Parameters come from DWARF, which only the calling thread reads.
    std::vector<std::vector<param>> params;
    params.reserve(funcs.size());
    for (const std::shared_ptr<func>& f : funcs) params.push_back(function_params(*f));
    // One list of assumption flags per function, merged after the join.
    std::vector<std::vector<bool>> func_used(funcs.size());
    run_pool(funcs.size(), width, [&](size_t i) {
      func& f = *funcs[i];
      walk_ctx ctx;
      ctx.func = &f;
      ctx.target = f.binary->target.get();
      ctx.reg_model = &f.binary->target->regs;
      ctx.trips = &f.trips;
      func_used[i] = analyse_trips(ctx, params[i], assumptions);
    });
    for (const std::vector<bool>& flags : func_used)
      for (size_t k = 0; k < flags.size() && k < used.size(); ++k)
        if (flags[k]) used[k] = true;
  }

  return out;
}

}  // namespace qelt
