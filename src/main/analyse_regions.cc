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

namespace qelt {

namespace {

// What the first pool works on: one representative region per distinct
// function, one function slot each, and the regions that lie in each
// function with one result slot per region.
struct build_pool {
  const binary* bin = nullptr;
  const func_plan* plan = nullptr;
  std::vector<std::shared_ptr<func>>* funcs = nullptr;
  bool att = false;
  std::span<const region> regions;
  bool with_units = false;
  std::vector<region_analysis>* out = nullptr;
};

// Function i is decoded and analysed, then the record of each of its regions
// is made: the region's instruction lists depend only on the analysed
// function (the trip analysis, which runs later, adds nothing they read).
void build_func_worker(const build_pool& pool, size_t i) {
  std::shared_ptr<func> f = decode_planned(*pool.bin, *pool.plan, i, pool.att);
  analyse_func(*f);
  // The function stays for the rest of the run.
  fit_analysis_records(*f);
  for (uint32_t k : regions_of(*pool.plan, i))
    (*pool.out)[k] = make_region_analysis(f, pool.regions[k], pool.with_units);
  (*pool.funcs)[i] = std::move(f);
}

// What the second pool works on: the analysed functions with their
// parameters, and one list of assumption flags per function.
struct trip_pool {
  const std::vector<std::shared_ptr<func>>* funcs = nullptr;
  const std::vector<std::vector<param>>* params = nullptr;
  std::span<const assumption> assumptions;
  std::vector<std::vector<bool>>* used = nullptr;
};

void trip_walk_worker(const trip_pool& pool, size_t i) {
  func& f = *(*pool.funcs)[i];
  walk_ctx ctx;
  ctx.func = &f;
  ctx.target = f.binary->target.get();
  ctx.reg_model = &f.binary->target->regs;
  ctx.trips = &f.trips;
  (*pool.used)[i] = analyse_trips(ctx, (*pool.params)[i], pool.assumptions);
}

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
  build_pool building;
  building.bin = &bin;
  building.att = att;
  building.plan = &plan;
  building.regions = regions;
  building.with_units = trips;
  std::vector<region_analysis> out(regions.size());
  building.out = &out;

  // Made here, before any worker asks for it under the DWARF lock.
  prepare_dwarf(bin, plan.representatives.size() >= many_funcs_for_dwarf_index);
  std::vector<std::shared_ptr<func>> funcs(plan.representatives.size());
  building.funcs = &funcs;
  run_pool(funcs.size(), width, [&](size_t i) { build_func_worker(building, i); });

  if (trips) {
    // Parameters come from DWARF, which only the calling thread reads.
    std::vector<std::vector<param>> params;
    params.reserve(funcs.size());
    for (const std::shared_ptr<func>& f : funcs) params.push_back(function_params(*f));
    std::vector<std::vector<bool>> func_used(funcs.size());
    trip_pool walking{&funcs, &params, assumptions, &func_used};
    run_pool(funcs.size(), width, [&](size_t i) { trip_walk_worker(walking, i); });
    for (const std::vector<bool>& flags : func_used)
      for (size_t k = 0; k < flags.size() && k < used.size(); ++k)
        if (flags[k]) used[k] = true;
  }

  return out;
}

}  // namespace qelt
