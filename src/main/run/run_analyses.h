// The per-CPU analysis of every region of the run: per-instruction costs,
// one estimate per unit (largest units first), the findings, then what the
// reports read (the records completed, the growth and the counters), each
// phase a worker pool joined before the next starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "analysis/perf/form_costs.h"
#include "analysis/perf/port_model.h"
#include "analysis/region_analysis.h"
#include "binary/machine/cpu.h"
#include "core/pool.h"

namespace qelt {

struct region_cpu_item {
  region_analysis* region = nullptr;
  uint64_t cpu_index = 0;
};

struct unit_item {
  region_analysis* region = nullptr;
  uint64_t cpu_index = 0;
  uint64_t unit_index = 0;
};

// Adds one cpu_result per CPU model (in order) to every region analysis of
// every build, and fills them and each region's summary. `width` bounds the
// workers of each phase; the results do not depend on it.
void run_analyses(std::span<const cpu_model* const> cpus,
                  std::span<std::vector<region_analysis>* const> builds,
                  unsigned width = default_pool_width());

// What the phases read of each CPU model besides the model: its port model,
// and the costs of the instruction forms on it, which fill as the estimates
// meet the forms (from any worker) and serve every later estimate.
struct cpu_phase_models {
  std::vector<port_model> ports;           // of the CPU models, in order
  std::deque<form_cost_cache> form_costs;  // of ports[i]
};

cpu_phase_models make_cpu_phase_models(std::span<const cpu_model* const> cpus);

// run_analyses with the models of `cpus` made ahead, for a caller that runs
// the phases on many small sets of regions.
void run_analyses(std::span<const cpu_model* const> cpus, const cpu_phase_models& models,
                  std::span<std::vector<region_analysis>* const> builds, unsigned width);

// Sorts the items stably by their unit's instruction count, largest first.
void sort_work_items(std::vector<unit_item>& items);

}  // namespace qelt
