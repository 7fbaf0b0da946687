// The per-call trip polynomial of an estimate unit: how many iterations (or
// passes) of the unit one call of the function makes.
#pragma once

#include <optional>

#include "binary/decode/func.h"

namespace qelt {

struct unit;

// The unit's iterations per call, the upper (`most`) or the lower bound;
// absent when the walk did not run or the count is unknown. The region unit
// runs once per call, once per iteration of the loop around its entry, or
// not at all when the walk did not reach its entry.
std::optional<trip_poly> loop_trip_poly(const func& f, const unit& u, bool most);

}  // namespace qelt
