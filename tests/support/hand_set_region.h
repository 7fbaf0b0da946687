// A real decoded function as one region whose trips, estimates and costs the
// report tests then set by hand.
#pragma once

#include <memory>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/machine/cpu.h"

namespace qelt::test {

// rs_fp of rs_counts.o, analysed, as one region with its units; the trip
// record holds `inputs`, one default record per loop and every block
// reached; one cpu_result on a CPU named "testcpu" with a default cost per
// instruction and a default estimate per unit. The result points at the
// member `cpu`, so the record stays where it was made.
struct hand_set_region {
  std::shared_ptr<func> f;
  region_analysis ra;
  cpu_model cpu;

  explicit hand_set_region(std::vector<input_leaf> inputs);
  hand_set_region(const hand_set_region&) = delete;
  hand_set_region& operator=(const hand_set_region&) = delete;

  // The estimate of the region's first unit.
  unit_estimate& estimate() { return ra.cpus[0].estimates[0]; }
};

}  // namespace qelt::test
