// The trip analysis of one function: per-loop trip records over the
// function's inputs, kept in the function's `trips`.
#pragma once

#include <span>
#include <vector>

#include "analysis/trips/walk_ctx.h"

namespace qelt {

struct assumption;
struct param;

// Fills ctx.trips for ctx.func (after resetting it) and returns one flag per
// assumption, in order: whether its name named a register or parameter of the
// function. Reports nothing and does not fail; touches only this function's
// record.
std::vector<bool> analyse_trips(walk_ctx& ctx, std::span<const param> params,
                                std::span<const assumption> assumptions);

}  // namespace qelt
