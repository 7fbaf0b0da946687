// Short texts of cycles and growth shared by the region section and the
// diff section.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "analysis/growth_record.h"
#include "binary/decode/trip_records.h"

namespace qelt {

struct region_analysis;

// The labels of the listed units of `ra`, joined by ", "; "none" for none.
std::string join_excluded(const region_analysis& ra, std::span<const uint64_t> units);

// Three significant digits ("{:.3g}").
std::string format_sig3(double value);

// "2–3.5 cycles/n", or one number when both ends print alike.
std::string cycles_range(const growth_rate& rate);

// "40–60 cycles/call", or one number when both ends print alike.
std::string cycles_per_call(const cycle_total& total);

// A loop's trips in the report's words: "not entered for large inputs" (with
// the orders it takes) for an unreached loop, "not entered" where the values
// --assume gave decide so alone, else "trips " and its trip record's text.
std::string loop_trip_words(const func_trips& ft, const loop_trip& t);

}  // namespace qelt
