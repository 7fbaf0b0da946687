#include "main/run/run_analyses.h"

#include <algorithm>

#include "absl/container/flat_hash_map.h"
#include "analysis/analysis_caches.h"

#include "analysis/finish_region.h"
#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/findings/findings.h"
#include "analysis/findings/func_walks.h"
#include "analysis/perf/port_model.h"
#include "analysis/region_summary.h"
#include "analysis/trips/growth.h"
#include "core/stable_order.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

void sort_work_items(std::vector<unit_item>& items) {
  auto size = [](const unit_item& i) { return i.region->units[i.unit_index].insns.size(); };
  stable_sort_by(items, [&](const unit_item& a, const unit_item& b) { return size(a) > size(b); });
}

cpu_phase_models make_cpu_phase_models(std::span<const cpu_model* const> cpus) {
  cpu_phase_models out;
  out.ports.reserve(cpus.size());
  for (const cpu_model* c : cpus) out.ports.push_back(make_port_model(*c));
  // The caches point at the port models, which stay where they are now.
  for (size_t c = 0; c < cpus.size(); ++c) out.form_costs.emplace_back(*cpus[c], out.ports[c]);
  return out;
}

void run_analyses(std::span<const cpu_model* const> cpus,
                  std::span<std::vector<region_analysis>* const> builds, unsigned width) {
  run_analyses(cpus, make_cpu_phase_models(cpus), builds, width);
}

void run_analyses(std::span<const cpu_model* const> cpus, const cpu_phase_models& models,
                  std::span<std::vector<region_analysis>* const> builds, unsigned width) {
  const std::vector<port_model>& port_models = models.ports;
  // The streamed report runs this once per region: its lists, of a few
  // entries each, are kept inline.
  llvm::SmallVector<region_cpu_item, 4> items;
  for (std::vector<region_analysis>* build : builds)
    for (region_analysis& ra : *build) {
      ra.cpus.reserve(ra.cpus.size() + cpus.size());
      for (size_t c = 0; c < cpus.size(); ++c) {
        cpu_result r;
        r.cpu = cpus[c];
        r.estimates.resize(ra.units.size());
        ra.cpus.push_back(std::move(r));
        items.push_back({&ra, c});
      }
    }

  // Phase 1: costs of every instruction of each function, once per CPU
  // model, shared by the function's regions: a function with n regions would
  // otherwise be costed, and kept, n times.
  llvm::SmallVector<const func*, 2> funcs;
  llvm::SmallVector<const analysis_caches*, 2> func_caches;  // per function, those of its binary
  // A few functions are searched in order; the map takes over past them.
  constexpr size_t scanned_funcs = 8;
  absl::flat_hash_map<const func*, size_t> func_index;
  llvm::SmallVector<size_t, 4> func_of_item;  // per item, its function's index
  func_of_item.reserve(items.size());
  for (const region_cpu_item& it : items) {
    const func* f = it.region->func.get();
    size_t index;
    if (funcs.size() <= scanned_funcs) {
      index = size_t(std::find(funcs.begin(), funcs.end(), f) - funcs.begin());
    } else {
      if (func_index.empty())
        for (size_t i = 0; i < funcs.size(); ++i) func_index.emplace(funcs[i], i);
      index = func_index.try_emplace(f, funcs.size()).first->second;
    }
    if (index == funcs.size()) {
      funcs.push_back(f);
      func_caches.push_back(it.region->caches);
    }
    func_of_item.push_back(index);
  }
  // Each function is one item for all CPU models: what of its instructions'
  // forms no model changes is found once.
  llvm::SmallVector<const port_model*, 4> ports;
  for (const port_model& pm : port_models) ports.push_back(&pm);
  std::vector<shared_list<sched_info>> costs(funcs.size() * cpus.size());
  run_pool(funcs.size(), width, [&](size_t i) {
    if (!funcs[i]) return;
    std::vector<std::vector<sched_info>> per_cpu = build_sched_infos(*funcs[i], cpus, ports);
    for (size_t c = 0; c < cpus.size(); ++c) costs[i * cpus.size() + c] = std::move(per_cpu[c]);
  });
  for (size_t i = 0; i < items.size(); ++i)
    items[i].region->cpus[items[i].cpu_index].sched =
        costs[func_of_item[i] * cpus.size() + items[i].cpu_index];
  costs.clear();

  // Phase 2: the estimates of each unit on every CPU model in one item, the
  // biggest first, so that what the models share of its paths is made once.
  // The cost of each instruction form in the bounds is made once per CPU
  // model, for every unit that holds the form.
  std::vector<unit_item> units;
  for (const region_cpu_item& it : items)
    if (it.cpu_index == 0)
      for (size_t u = 0; u < it.region->units.size(); ++u) units.push_back({it.region, 0, u});
  sort_work_items(units);
  llvm::SmallVector<const form_cost_cache*, 4> caches;
  for (const form_cost_cache& c : models.form_costs) caches.push_back(&c);
  run_pool(units.size(), width, [&](size_t i) {
    const unit_item& it = units[i];
    llvm::SmallVector<std::span<const sched_info>, 4> sched;
    for (size_t c = 0; c < cpus.size(); ++c) sched.push_back(it.region->cpus[c].sched);
    std::vector<unit_estimate> ues =
        estimate(*it.region->func, it.region->units[it.unit_index], sched, caches);
    for (size_t c = 0; c < cpus.size(); ++c)
      it.region->cpus[c].estimates[it.unit_index] = std::move(ues[c]);
  });

  // Phase 3: the findings of each region on each CPU model. The checks that
  // walk a function in order do so once per function; its regions on every
  // CPU model take what lies in them.
  std::vector<func_walks> walks(funcs.size());
  run_pool(funcs.size(), width, [&](size_t i) {
    if (funcs[i]) walks[i] = walk_func(*funcs[i], func_caches[i]);
  });
  // With several CPU models, the checks that read nothing of the model run
  // once per region, and each model takes their findings.
  const size_t per_region = cpus.size();
  std::vector<region_findings> blind(per_region < 2 ? 0 : items.size() / per_region);
  run_pool(blind.size(), width, [&](size_t r) {
    const region_cpu_item& it = items[r * per_region];
    blind[r] = find_cpu_blind(*it.region, *cpus[0], &walks[func_of_item[r * per_region]]);
  });
  run_pool(items.size(), width, [&](size_t i) {
    const region_cpu_item& it = items[i];
    cpu_result& out = it.region->cpus[it.cpu_index];
    if (blind.empty())
      build_findings(*it.region, out, &walks[func_of_item[i]]);
    else
      build_findings(*it.region, out, &walks[func_of_item[i]], blind[i / per_region]);
  });
  blind.clear();
  walks.clear();

  // Phase 4: what the reports read of each region, made once here: its
  // records completed, its growth on each CPU model and its counters.
  llvm::SmallVector<region_analysis*, 4> regions;
  for (std::vector<region_analysis>* build : builds)
    for (region_analysis& ra : *build) regions.push_back(&ra);
  run_pool(regions.size(), width, [&](size_t i) {
    finish_region(*regions[i]);
    fill_growth(*regions[i]);
    fill_summaries(*regions[i]);
  });
}

}  // namespace qelt
