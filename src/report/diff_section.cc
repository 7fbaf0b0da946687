#include "report/diff_section.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/region_analysis.h"
#include "analysis/compare/region_comparison.h"
#include "analysis/trips/trip_text.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "core/fmt.h"
#include "core/stable_order.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"
#include "report/cycle_texts.h"
#include "report/diff_listing.h"
#include "report/diff_rows.h"
#include "report/text.h"

namespace qelt {

namespace {

using colours = llvm::raw_ostream::Colors;

// The opcode line shows at most this many changed mnemonics.
constexpr size_t max_opcode_deltas = 14;

void grey(llvm::raw_ostream& out, std::string_view text) {
  write_coloured(out, colours::BRIGHT_BLACK, false, text);
}

const func& func_of(const region_analysis& ra) {
  static const func none;
  return ra.func ? *ra.func : none;
}

std::string place(const func& f) {
  std::string path = f.binary ? visible(f.binary->file_path) : std::string();
  return path + "  " + visible_elided(f.demangled, 90);
}

void print_counters(llvm::raw_ostream& out, const region_summary& a, const region_summary& b) {
  grey(out, qelt::format("   {}{:>10}{:>10}  Δ\n", std::string(22, ' '), "A", "B"));
  auto row = [&](std::string_view label, auto field) {
    print_metric_row(out, static_cast<double>(field(a)), static_cast<double>(field(b)), label,
                     metric_mode::count);
  };
  using s = const region_summary&;
  row("instructions", [](s x) { return x.insns; });
  row("bytes", [](s x) { return x.bytes; });
  row("uops", [](s x) { return x.uops; });
  row("loops", [](s x) { return x.loops; });
  row("calls", [](s x) { return x.calls; });
  row("frame bytes", [](s x) { return x.frame_bytes; });
  row("spill stores", [](s x) { return x.spill_stores; });
  row("spill reloads", [](s x) { return uint64_t{x.spill_reloads} + x.spill_folded; });
  row("spill ops in loops", [](s x) { return x.spill_in_loops; });
  row("spill ops in registers", [](s x) { return x.spill_in_registers; });
  row("invariant loads (loop)", [](s x) { return x.invariant_loads_in_loops; });
  row("peak live gpr", [](s x) { return x.peak_live.gpr; });
  row("peak live vec", [](s x) { return x.peak_live.vec; });
  row("peak live mask", [](s x) { return x.peak_live.mask; });
  row("zmm insns", [](s x) { return x.zmm; });
  row("ymm insns", [](s x) { return x.ymm; });
  row("xmm insns", [](s x) { return x.xmm; });
  row("branches", [](s x) { return x.branches; });
  row("cond branches", [](s x) { return x.cond_branches; });
  row("cond branches (loop)", [](s x) { return x.cond_branches_in_loops; });
  row("stack refs", [](s x) { return x.stack_refs; });
  row("stack refs (loop)", [](s x) { return x.stack_refs_in_loops; });
  row("dead defs", [](s x) { return x.dead_defs; });
  // Only the lowering classes whose counts changed get a row.
  for (size_t c = 1; c < a.classes.size(); ++c)
    if (a.classes[c] != b.classes[c])
      print_metric_row(out, a.classes[c], b.classes[c], lowering_class_names[c],
                       metric_mode::count);
  row("warnings", [](s x) { return x.warnings; });
}

// Whether the code is the same, and how many instructions differ once the
// code that only moved (addresses, padding) is set aside.
void print_code_row(llvm::raw_ostream& out, const byte_diff& d) {
  out << "   " << qelt::format("{:<22}", "code");
  const std::string moved =
      d.insns_moved ? qelt::format(", {} only moved", d.insns_moved) : std::string();
  if (d.insns_differ == 0)
    write_coloured(out, colours::GREEN, false, "identical" + moved + "\n");
  else
    write_coloured(out, colours::YELLOW, false,
                   qelt::format("{} insns differ{}, {:+} B\n", d.insns_differ, moved,
                                d.size_delta));
}

// A loop's trips as the region section words them; empty for the region unit.
std::string unit_trip_text(const region_analysis& ra, const unit& u) {
  if (!u.is_loop() || !ra.func) return "";
  const func_trips& ft = ra.func->trips;
  return visible(loop_trip_words(ft, trip_of(ft, *u.loop_index)));
}

// "file:line" of a unit's head, the file without its directories; empty
// without one.
std::string head_text(const std::vector<std::optional<unit_source>>& heads, uint64_t u) {
  if (u >= heads.size() || !heads[u]) return "";
  auto place = [](const std::string& file, uint32_t line) {
    return qelt::format("{}:{}", llvm::sys::path::filename(file).str(), line);
  };
  std::string text = place(heads[u]->file, heads[u]->line);
  // Copies of inlined code tell their call sites apart.
  for (size_t k = 0; k < heads[u]->inlined_at.size(); ++k)
    text += (k ? " < " : " inlined at ") +
            place(heads[u]->inlined_at[k].file, heads[u]->inlined_at[k].line);
  return visible(text);
}

// Which sides of a unit pair had their paths capped.
std::string capped_sides(const unit& ua, const unit& ub) {
  if (ua.paths_capped && ub.paths_capped) return "A and B";
  return ua.paths_capped ? "A" : "B";
}

void print_unit_pair(llvm::raw_ostream& out, const region_analysis& a, const region_analysis& b,
                     const cpu_result& ca, const cpu_result& cb, const region_comparison& c,
                     const unit_pair& up) {
  if (up.a >= a.units.size() || up.b >= b.units.size()) return;
  const unit& ua = a.units[up.a];
  const unit& ub = b.units[up.b];
  const std::string ta = unit_trip_text(a, ua), tb = unit_trip_text(b, ub);
  std::string line = "   " + ua.label + " ↔ " + ub.label;
  if (!ta.empty() || !tb.empty()) line += "  " + ta + " | " + tb;
  if (up.insns_differ) line += qelt::format("  {} insns differ", up.insns_differ);
  // A pair the rules chose among equals is a guess, and says so.
  if (up.alike > 1) line += qelt::format("  tie: one of {} alike candidates", up.alike);
  grey(out, line + "\n");
  const std::string ha = head_text(c.heads_a, up.a), hb = head_text(c.heads_b, up.b);
  if (!ha.empty() || !hb.empty())
    grey(out, "     head " + (ha.empty() ? "-" : ha) + " | " + (hb.empty() ? "-" : hb) + "\n");

  const unit_estimate& ea = ca.estimates[up.a];
  const unit_estimate& eb = cb.estimates[up.b];
  if (!ea.status.ok() || !eb.status.ok()) return;
  const std::string kind = ua.is_loop() ? "iter" : "pass";
  // Loops that scale with the same input compare by the cost per unit of
  // it as well, since one may do more work per iteration than the other.
  std::optional<per_input_cost> per;
  if (up.per_input) {
    per = per_input_cost{up.per_input->a, up.per_input->b, visible(up.per_input->name)};
  } else if (up.work) {
    // Loops moving different amounts per iteration compare by the cost per
    // byte moved, which colours the change.
    const auto [wa, wb] = *up.work;
    grey(out, qelt::format("     work {} | {} bytes/iter (×{})\n", wa, wb,
                           format_sig3(static_cast<double>(wb) / static_cast<double>(wa))));
    per = per_input_cost{1.0 / static_cast<double>(wa), 1.0 / static_cast<double>(wb), "byte"};
  }
  auto row = [&](double va, double vb, const std::string& label) {
    if (per)
      print_scaled_row(out, va, vb, label, *per);
    else
      print_metric_row(out, va, vb, label, metric_mode::cycles);
  };
  row(ea.bound_min, eb.bound_min, "  min cycles/" + kind);
  row(ea.bound_max, eb.bound_max, "  max cycles/" + kind);
  if (up.paths_capped)
    grey(out, qelt::format("     paths capped at {} in ", max_paths) + capped_sides(ua, ub) +
                  (up.path_pairs.empty() ? ": none of the kept paths take the same branches\n"
                                         : ": paired where they take the same branches\n"));
  for (const auto& [p, q] : up.path_pairs) {
    // A path pair beyond the estimates of either side has no bound to show.
    if (p >= ea.paths.size() || q >= eb.paths.size()) continue;
    const path_estimate& pa = ea.paths[p];
    const path_estimate& pb = eb.paths[q];
    std::string label = qelt::format("  path {}", p + 1);
    if (p != q) label += qelt::format("|{}", q + 1);
    row(pa.bound, pb.bound, label);
    if (pa.limiter != pb.limiter)
      grey(out, qelt::format("{}limiter {} → {}\n", std::string(25, ' '),
                             limiter_name(pa.limiter), limiter_name(pb.limiter)));
  }
  print_cycle_rows(out, "  ", ca.unit_growths[up.a], cb.unit_growths[up.b]);
}

// The units that found no partner, after the pairs: their label, trip count
// and head source.
void print_unpaired(llvm::raw_ostream& out, const region_analysis& ra,
                    const std::vector<std::optional<unit_source>>& heads,
                    const std::vector<uint64_t>& units, std::string_view side) {
  for (uint64_t u : units) {
    const unit& un = ra.units[u];
    std::string line = "   " + un.label + " only in " + std::string(side);
    if (const std::string t = unit_trip_text(ra, un); !t.empty()) line += "  " + t;
    if (const std::string h = head_text(heads, u); !h.empty()) line += "  " + h;
    grey(out, line + "\n");
  }
}

// How much a unit pair changed on one CPU model, in cycles: the largest
// change of its bounds and, where both units grow with the same inputs, of
// its growth.
double pair_change(const cpu_result& ca, const cpu_result& cb, const unit_pair& up) {
  double d = 0;
  if (up.a < ca.estimates.size() && up.b < cb.estimates.size()) {
    const unit_estimate& ea = ca.estimates[up.a];
    const unit_estimate& eb = cb.estimates[up.b];
    if (ea.status.ok() && eb.status.ok())
      d = std::max(std::fabs(eb.bound_min - ea.bound_min), std::fabs(eb.bound_max - ea.bound_max));
  }
  if (up.a < ca.unit_growths.size() && up.b < cb.unit_growths.size()) {
    const std::optional<growth_rate>& ra = ca.unit_growths[up.a].rate;
    const std::optional<growth_rate>& rb = cb.unit_growths[up.b].rate;
    if (ra && rb && ra->per == rb->per)
      d = std::max({d, std::fabs(rb->least - ra->least), std::fabs(rb->most - ra->most)});
  }
  return std::isnan(d) ? 0 : d;
}

// The unit pairs in the order a reader wants them: the largest change of
// bound or growth first, then the most instructions changed, then A's order.
std::vector<const unit_pair*> pairs_by_change(const cpu_result& ca, const cpu_result& cb,
                                              const std::vector<unit_pair>& pairs) {
  std::vector<std::pair<double, const unit_pair*>> keyed;
  keyed.reserve(pairs.size());
  for (const unit_pair& up : pairs) keyed.emplace_back(pair_change(ca, cb, up), &up);
  stable_sort_by(keyed, [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    return x.second->insns_differ > y.second->insns_differ;
  });
  std::vector<const unit_pair*> out;
  out.reserve(keyed.size());
  for (const auto& [change, up] : keyed) out.push_back(up);
  return out;
}

void print_cpu_block(llvm::raw_ostream& out, const region_analysis& a, const region_analysis& b,
                     const cpu_result& ca, const cpu_result& cb, const region_comparison& c) {
  static const cpu_model no_cpu;
  out << "   ";
  write_coloured(out, colours::MAGENTA, true, (ca.cpu ? *ca.cpu : no_cpu).name);
  out << "\n";
  const growth& ga = ca.total_growth;
  const growth& gb = cb.total_growth;
  print_cycle_rows(out, "", ga, gb);
  if (!ga.unknown_units.empty() || !gb.unknown_units.empty())
    grey(out, "   growth excludes A " + join_excluded(a, ga.unknown_units) + " · B " +
                  join_excluded(b, gb.unknown_units) + " (iterations unknown)\n");
  for (const unit_pair* up : pairs_by_change(ca, cb, c.units))
    print_unit_pair(out, a, b, ca, cb, c, *up);
  print_unpaired(out, a, c.heads_a, c.units_only_a, "A");
  print_unpaired(out, b, c.heads_b, c.units_only_b, "B");
}

void print_opcode_line(llvm::raw_ostream& out, const std::vector<opcode_delta>& d) {
  if (d.empty()) return;
  out << "   opcodes: ";
  for (size_t i = 0; i < std::min(d.size(), max_opcode_deltas); ++i) {
    const opcode_delta& e = d[i];
    const bool grew = e.b > e.a;
    write_coloured(out, grew ? colours::GREEN : colours::RED, false,
                   qelt::format("{}{} {}→{}", grew ? "+" : "-", visible(e.mnemonic), e.a, e.b));
    out << "  ";
  }
  out << "\n";
}

}  // namespace

void print_region_diff(llvm::raw_ostream& out, const region_analysis& a,
                       const region_analysis& b, const region_comparison& c,
                       const report_options& options, bool by_position) {
  out << "\n";
  if (by_position) {
    // Regions that share no name: both names, and how they came together.
    write_title(out, "━━ diff ", visible(a.name) + " ↔ " + visible(b.name));
    grey(out, "  paired by position");
  } else {
    write_title(out, "━━ diff ", visible(a.name));
  }
  out << "\n";
  grey(out, "   A  " + place(func_of(a)) + "\n   B  " + place(func_of(b)) + "\n");
  print_counters(out, a.summary, b.summary);
  print_code_row(out, c.bytes);
  for (size_t i = 0; i < a.cpus.size() && i < b.cpus.size(); ++i)
    print_cpu_block(out, a, b, a.cpus[i], b.cpus[i], c);
  print_opcode_line(out, c.opcodes);
  print_diff_listing(out, a, b, c.alignment, options, c.aligned_differs);
}

}  // namespace qelt
