// What an estimate's paths give at a glance: the range of their bounds and
// the worst of them, made once with the paths for every reader.
#pragma once

#include "analysis/cpu_result.h"

namespace qelt {

// Sets the estimate's `bound_min` and `bound_max` (0 and 0 without paths)
// and its `worst_path`, the first path of the largest bound (none without
// paths), from its paths.
void summarise_paths(unit_estimate& e);

}  // namespace qelt
