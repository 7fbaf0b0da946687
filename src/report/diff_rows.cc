/*
 * Formats the rows that set a value of build A beside that of build B. The metric and scaled rows
 * share one start, with the label and both values, and differ in how they judge and colour the
 * change. print_cycle_rows picks metric rows when the two growth rates are comparable and a line
 * of words otherwise.
 */
#include "report/diff_rows.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/cycle_texts.h"
#include "report/text.h"

namespace qelt {

namespace {

using colours = llvm::raw_ostream::Colors;

// The nearest 64-bit integer, halves away from zero. Values outside the
// range (and NaN) saturate instead of reaching llround's unspecified result.
int64_t nearest(double v) {
  // NaN fails both range tests below, so it has to be caught before them.
  if (std::isnan(v)) return 0;
  constexpr double top = 9223372036854775807.0;  // rounds to 2^63
  // The bound itself, 2^63, is one more than int64_t can hold, hence >= and not >.
  if (v >= top) return std::numeric_limits<int64_t>::max();
  if (v <= -top) return std::numeric_limits<int64_t>::min();
  return std::llround(v);
}

// The sign is always written: 1.5 gives "+2" as a count, "+1.50" as cycles and "+1.5" with three
// significant digits.
std::string change_text(double d, metric_mode mode) {
  switch (mode) {
    case metric_mode::count: return qelt::format("{:+}", nearest(d));
    case metric_mode::cycles: return qelt::format("{:+.2f}", d);
    default: return qelt::format("{:+.3g}", d);
  }
}

// One value column: 10 columns wide, and a blank before any value that
// would fill them.
std::string format_metric(double value, metric_mode mode) {
  std::string text;
  switch (mode) {
    case metric_mode::count: text = qelt::format("{:>10}", nearest(value)); break;
    case metric_mode::cycles: text = qelt::format("{:>10.2f}", value); break;
    default: text = qelt::format("{:>10.3g}", value); break;
  }
  // A value that fills its column would run into the label or the value
  // before it and read as one number with it.
  if (text.front() != ' ') text.insert(0, " ");
  return text;
}

}  // namespace

namespace {

// The floor of 1.0 makes the tolerance absolute for small values: below 1 it is 1e-9, while around
// 1e6 it is about 0.001.
bool same_value(double a, double b) {
  return std::fabs(b - a) < 1e-9 * std::max({std::fabs(b), std::fabs(a), 1.0});
}

// Green for less, red for more, grey for the same.
colours change_colour(double a, double b) {
  // Equality is tested first so that rounding noise is not coloured as a gain or a loss.
  if (same_value(a, b)) return colours::BRIGHT_BLACK;
  return b < a ? colours::GREEN : colours::RED;
}

void print_row_start(llvm::raw_ostream& out, double a, double b, std::string_view label,
                     metric_mode mode) {
  out << "   " << qelt::format("{:<22}", visible_elided(label, 22)) << format_metric(a, mode)
      << format_metric(b, mode) << "  ";
}

}  // namespace

void print_metric_row(llvm::raw_ostream& out, double a, double b, std::string_view label,
                      metric_mode mode) {
  print_row_start(out, a, b, label, mode);
  if (same_value(a, b))
    write_coloured(out, colours::BRIGHT_BLACK, false, "=");
  else
    write_coloured(out, change_colour(a, b), true, change_text(b - a, mode));
  out << "\n";
}

void print_scaled_row(llvm::raw_ostream& out, double a, double b, std::string_view label,
                      const per_input_cost& per) {
  print_row_start(out, a, b, label, metric_mode::cycles);
  // With a = 4 at 1/8 iteration per unit and b = 6 at 1/16, the costs are 0.5 and 0.375, so a
  // change of "+2.00" still shows green.
  const double ua = a * per.scale_a, ub = b * per.scale_b;
  const colours judged = change_colour(ua, ub);
  // Equality is judged on the raw cycles, so "=" can stand before a coloured cost: 4 and 4 at
  // those scales cost 0.5 and 0.25.
  if (same_value(a, b))
    write_coloured(out, colours::BRIGHT_BLACK, false, "=");
  else
    write_coloured(out, judged, judged != colours::BRIGHT_BLACK,
                   change_text(b - a, metric_mode::cycles));
  out << "  ";
  write_coloured(out, judged, false,
                 visible(qelt::format("{} → {} cycles/{}", format_sig3(ua), format_sig3(ub),
                                      per.name)));
  out << "\n";
}

void print_cycle_rows(llvm::raw_ostream& out, std::string_view prefix, const growth& a,
                      const growth& b) {
  const std::optional<growth_rate>& ra = a.rate;
  const std::optional<growth_rate>& rb = b.rate;
  // Rates are subtracted only when they count the same inputs; otherwise both are put into words
  // below.
  if (ra && rb && ra->per == rb->per) {
    // One side with a visible range is enough to print both rows. A at 2–3.5 and B at a flat 3
    // give a min row of 2 and 3 and a max row of 3.5 and 3.
    const bool range = format_sig3(ra->least) != format_sig3(ra->most) ||
                       format_sig3(rb->least) != format_sig3(rb->most);
    const std::string p(prefix);
    if (range)
      print_metric_row(out, ra->least, rb->least, p + "min cycles/" + ra->label,
                       metric_mode::sig3);
    // Without a range the two ends print alike on each side, so this row alone stands for both.
    print_metric_row(out, ra->most, rb->most, p + (range ? "max " : "") + "cycles/" + ra->label,
                     metric_mode::sig3);
    return;
  }
  if (!ra && !rb) return;
  auto side = [](const growth& g) -> std::string {
    if (g.rate) return cycles_range(*g.rate);
    // A growth without a rate counts as constant only if no unit's iterations are unknown.
    return g.unknown_units.empty() ? "constant" : "unknown";
  };
  // The newline is added after visible() so that it is not part of the text being processed.
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 visible(qelt::format("   {}growth A {} · B {}", prefix, side(a), side(b))) + "\n");
}

}  // namespace qelt
