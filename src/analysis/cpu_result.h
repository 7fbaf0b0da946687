// What the performance model adds to a region's record for one CPU model.
#pragma once

namespace qelt {

struct cpu_model;

// One CPU model's results for a region. The performance model adds the
// per-instruction costs, the per-unit estimates and the findings here.
struct cpu_result {
  const cpu_model* cpu = nullptr;  // owned by the driver
};

}  // namespace qelt
