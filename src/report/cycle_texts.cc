/*
 * Turns cycle bounds, growth rates and trip records into the short phrases of the report. Ranges
 * are compared as printed text, not as numbers.
 */
#include "report/cycle_texts.h"

#include "analysis/region_analysis.h"
#include "analysis/trips/trip_text.h"
#include "core/fmt.h"

namespace qelt {

std::string join_excluded(const region_analysis& ra, std::span<const uint64_t> units) {
  if (units.empty()) return "none";
  std::string out;
  for (uint64_t i : units) {
    if (!out.empty()) out += ", ";
    // An index past the region's units shows as "?" instead of reading out of bounds.
    out += i < ra.units.size() ? ra.units[i].label : std::string("?");
  }
  return out;
}

std::string format_sig3(double value) { return qelt::format("{:.3g}", value); }

namespace {

std::string range_text(double least, double most) {
  std::string lo = format_sig3(least), hi = format_sig3(most);
  // For example, 2.001 and 2.004 both print as "2" and give one number, while 2 and 3.5 give
  // "2–3.5".
  return lo == hi ? lo : lo + "–" + hi;
}

}  // namespace

std::string cycles_range(const growth_rate& rate) {
  return range_text(rate.least, rate.most) + " cycles/" + rate.label;
}

std::string cycles_per_call(const cycle_total& total) {
  return range_text(total.least, total.most) + " cycles/call";
}

std::string loop_trip_words(const func_trips& ft, const loop_trip& t) {
  // This test must come first, since the next one takes every unreached loop.
  if (t.kind == trip_kind::unreached && t.fixed_inputs) return "not entered";
  if (t.kind == trip_kind::unreached) return "not entered for large inputs" + orders_text(ft, t);
  return "trips " + trip_text(ft, t);
}

}  // namespace qelt
