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

}  // namespace qelt::test
