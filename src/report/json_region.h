// The JSON object of one analysed region: header, ranges, counters, frame,
// trip inputs, every loop of the function with its trips, spill slots, units,
// one estimate per CPU model and one object per instruction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "binary/decode/func.h"
#include "binary/decode/trip_records.h"
#include "llvm/Support/JSON.h"

namespace qelt {

struct region_analysis;

// The members of the region object; the caller opens and closes the object.
// `source` adds each instruction's source position.
void json_region(llvm::json::OStream& json, const region_analysis& ra, bool source);

}  // namespace qelt
