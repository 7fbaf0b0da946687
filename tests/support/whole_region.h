// A whole function as one region, the way the report and diff tests build
// their records by hand.
#pragma once

#include <memory>
#include <string>

#include "analysis/region_analysis.h"

namespace qelt::test {

// Every instruction of `f` in one region named `name`; with `with_units`,
// also its estimate units, entered at the function's start. An empty record
// when `f` is null.
region_analysis whole_region(std::shared_ptr<const func> f, std::string name,
                             bool with_units = false);

// A result of `ra` for `cpu` as the per-CPU phases would size it: one empty
// cost record per instruction of its function, one default estimate per unit.
cpu_result blank_result(const cpu_model& cpu, const region_analysis& ra);

}  // namespace qelt::test
