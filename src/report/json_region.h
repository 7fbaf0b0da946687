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

// "trips": the trip record of loop `loop_index` of `f`.
void json_trips(llvm::json::OStream& json, const func& f, uint32_t loop_index);

// `key`: {"terms": {input key: coefficient}, "min", "max"}.
void json_form(llvm::json::OStream& json, llvm::StringRef key, const func_trips& ft,
               const sym_form& form);

// `key`: null without a polynomial, else one {"leaves", "coefficient"} per term.
void json_per_call(llvm::json::OStream& json, llvm::StringRef key, const func_trips& ft,
                   const std::optional<trip_poly>& poly);

// `key`: the address of the first instruction of each of the blocks `blocks`.
void json_block_addrs(llvm::json::OStream& json, llvm::StringRef key, const func& f,
                      std::span<const uint32_t> blocks);

}  // namespace qelt
