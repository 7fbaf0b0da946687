// The per-CPU analysis of every region of the run: per-instruction costs,
// one estimate per unit (largest units first), the findings, then what the
// reports read (the records completed, the growth and the counters), each
// phase a worker pool joined before the next starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The port model of each CPU model, in order.
std::vector<port_model> make_port_models(std::span<const cpu_model* const> cpus);

// run_analyses with the port models of `cpus` made ahead, for a caller that
// runs the phases on many small sets of regions.
void run_analyses(std::span<const cpu_model* const> cpus, std::span<const port_model> ports,
                  std::span<std::vector<region_analysis>* const> builds, unsigned width);

// Sorts the items stably by their unit's instruction count, largest first.
void sort_work_items(std::vector<unit_item>& items);

}  // namespace qelt
