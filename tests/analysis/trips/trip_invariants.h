// A check of the invariants every finished func_trips must keep, for use on
// every result of the trip analysis in tests.
#pragma once

#include <string>

#include "binary/decode/func.h"

namespace qelt::test {

// Empty when the record of f keeps every invariant, else what is wrong.
std::string trip_invariant_faults(const func& f);

}  // namespace qelt::test
