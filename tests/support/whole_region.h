// A whole function as one region, the way the report and diff tests build
// their records by hand, and what the analysis run adds for the reports.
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

// What the analysis run makes of a record for the reports, on the results
// set so far: each estimate's bound range and worst path (from its paths,
// as estimate() makes them), the completed records (finish_region), the
// growth on each CPU model and the summaries.
// Returns `ra`, for use in place.
region_analysis& made_for_report(region_analysis& ra);

}  // namespace qelt::test
