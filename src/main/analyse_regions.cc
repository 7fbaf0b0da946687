#include "main/analyse_regions.h"

#include <memory>
#include <string>

#include "analysis/analyse_func.h"
#include "analysis/trips/trips.h"
#include "analysis/trips/walk_ctx.h"
#include "binary/binary.h"
#include "binary/decode.h"
#include "binary/func.h"
#include "binary/params.h"
#include "main/func_plan.h"

namespace qelt {

namespace {

// What the first pool works on: one representative region per distinct
// function, and one function slot each.
struct build_pool {
  const binary* bin = nullptr;
  std::vector<const region*> representatives;
  // What each function decodes: its representative's range, unless the
  // decoding budget cut it.
  std::vector<decode_range> ranges;
  std::vector<std::shared_ptr<func>>* funcs = nullptr;
  bool att = false;
};

void build_func_worker(const build_pool& pool, size_t i) {
  const region& r = *pool.representatives[i];
  std::string name = r.symbol != nullptr ? r.symbol->name : r.name;
  const decode_range& d = pool.ranges[i];
  std::shared_ptr<func> f = decode_func(*pool.bin, d.section, d.lo, d.hi, std::move(name), pool.att);
  analyse_func(*f);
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
  building.representatives = std::move(plan.representatives);
  building.ranges = std::move(plan.ranges);
  const std::vector<uint32_t>& func_of_region = plan.func_of_region;

  std::vector<std::shared_ptr<func>> funcs(building.representatives.size());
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

  std::vector<region_analysis> out;
  out.reserve(regions.size());
  for (size_t k = 0; k < regions.size(); ++k)
    out.push_back(make_region_analysis(funcs[func_of_region[k]], regions[k], trips));
  return out;
}

}  // namespace qelt
