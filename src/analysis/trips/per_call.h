// Completion of a function's trip records after the walk: per-call
// polynomials down the loop nesting, and the list of reported inputs with
// every input id renumbered to its position there.
#pragma once

#include <optional>

#include "analysis/trips/walk_ctx.h"
#include "binary/decode/trip_records.h"

namespace qelt {

// Fills per_call_least and per_call_most of every loop of ctx.trips, then
// its inputs, renumbering the ids of every record.
void complete_trip_records(walk_ctx& ctx);

}  // namespace qelt
