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
// The same count read in place: null when absent, else the loop's own
// record in f (or a constant shared by every caller), valid while f lives.
const trip_poly* loop_trip_poly_view(const func& f, const unit& u, bool most);

// The loop whose count per call is the unit's: its own, or the innermost
// one around the region unit's entry; none for a region unit outside every
// loop.
std::optional<uint32_t> counting_loop(const func& f, const unit& u);

// Whether the unit's count per call rests on the values --assume gave alone
// (the record of its loop, or of the loop around the region unit's entry,
// says so). A region unit outside every loop has no count to fix.
bool unit_count_fixed(const func& f, const unit& u);

}  // namespace qelt
