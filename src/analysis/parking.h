// General-purpose values parked in registers of another class (vector or
// mask registers, or the reverse): moved over by one instruction and moved
// back by a later one, with nothing else reading the parked copy.
#pragma once

#include <vector>

#include "binary/decode/spill_slot.h"
#include "binary/decode/func.h"

namespace qelt {

struct target;

// The parking registers of `f` (which needs its blocks, liveness and frame
// facts), one slot per parking unit in ascending unit order: `park` set,
// `stores` the parking moves, `reloads` the moves back, `width` the widest
// value parked there; class and confidence are left at 0. Changes nothing in
// `f`.
std::vector<spill_slot> find_parking(const func& f, const target& t);

}  // namespace qelt
