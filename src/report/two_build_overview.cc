/*
 * Sorts the paired functions of two builds into changed, identical and one-sided, then prints the
 * changed ones as a coloured table with totals below. rank_changed walks the pairs once and hands
 * the changed rows to rank_rows; print_two_build_overview takes the rows in the order it finds
 * them, so ranking has to come first. The names in the rows are views into the analyses, which
 * must stay alive until printing is done. options.top shortens what is printed, not what is
 * counted.
 */
#include "report/two_build_overview.h"

#include <algorithm>
#include <string>

#include "analysis/region_analysis.h"
#include "core/fmt.h"
#include "core/stable_order.h"
#include "llvm/Support/raw_ostream.h"
#include "analysis/compare/region_comparison.h"
#include "analysis/compare/pair_regions.h"
#include "report/report_options.h"
#include "report/text.h"

namespace qelt {

namespace {

using colours = llvm::raw_ostream::Colors;

// Each counter is converted before the addition, so a large sum cannot wrap in the counters'
// integer type.
double spill_ops(const region_summary& s) {
  return double(s.spill_stores) + double(s.spill_reloads) + double(s.spill_folded);
}

// "   only in A: f, g" with at most `top` names, then how many more; nothing
// for an empty list.
void print_one_sided(llvm::raw_ostream& out, std::string_view side,
                     const std::vector<std::string_view>& names, uint32_t top) {
  if (names.empty()) return;
  std::string line = qelt::format("   only in {}:", side);
  const size_t shown = std::min<size_t>(top, names.size());
  for (size_t k = 0; k < shown; ++k) line += (k ? ", " : " ") + visible_elided(names[k], 80);
  // With top 2 and five names the line ends in "f, g, ... 3 more (--top)"; with top 0 no name was
  // written, so a blank takes the place of the comma.
  if (shown < names.size())
    line += qelt::format("{}... {} more (--top)", shown ? ", " : " ", names.size() - shown);
  write_coloured(out, colours::BRIGHT_BLACK, false, line + "\n");
}

std::string_view name_of(const region_analysis& ra) {
  return ra.func ? std::string_view(ra.func->demangled) : std::string_view(ra.name);
}

}  // namespace

void rank_rows(std::vector<changed_row>& changed) {
  // Equal rows keep their pairing order.
  stable_sort_by(changed, [](const changed_row& x, const changed_row& y) {
    // Keys 4, 9, 4 with 7, 1, 8 differing instructions come out as 9/1, 4/8, 4/7.
    if (x.key != y.key) return x.key > y.key;
    return x.insns_differ > y.insns_differ;
  });
}

two_build_rows rank_changed(std::span<const region_analysis> a,
                            std::span<const region_analysis> b,
                            std::span<const region_pair> pairs,
                            std::span<const region_comparison> comparisons) {
  two_build_rows rows;
  for (size_t k = 0; k < pairs.size(); ++k) {
    const region_pair& p = pairs[k];
    // An index outside its list is treated as an absent side.
    const bool has_a = p.a && *p.a < a.size();
    const bool has_b = p.b && *p.b < b.size();
    // A pair with neither side usable adds to no count.
    if (!has_a) {
      if (has_b) {
        ++rows.only_b;
        rows.only_in_b.push_back(name_of(b[*p.b]));
      }
      continue;
    }
    if (!has_b) {
      ++rows.only_a;
      rows.only_in_a.push_back(name_of(a[*p.a]));
      continue;
    }
    // Such a pair enters no total, so the totals can add up to less than the number of pairs.
    if (k >= comparisons.size()) continue;
    const region_analysis& ra = a[*p.a];
    const region_analysis& rb = b[*p.b];
    // A changed row without a function shows no name.
    changed_row row{ra.func ? std::string_view(ra.func->demangled) : std::string_view(),
                    ra.summary, rb.summary, comparisons[k].bytes.insns_differ,
                    comparisons[k].weight};
    // The instruction count alone decides: a weight above zero does not make a pair changed.
    if (row.insns_differ == 0) {
      ++rows.identical;
      continue;
    }
    rows.changed.push_back(std::move(row));
  }
  rank_rows(rows.changed);
  return rows;
}

void print_two_build_overview(llvm::raw_ostream& out, const two_build_rows& rows,
                              const report_options& options) {
  out << "\n";
  // The widths repeat those of the cell formats below; change both together or the columns drift
  // apart.
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 qelt::format("   {:>13} {:>13} {:>7} {:>15} {:>9} {:>7}  function\n", "bytes",
                              "insns", "differ", "spills st/ld", "peak vec", "warn"));
  const size_t shown = std::min<size_t>(options.top, rows.changed.size());
  for (size_t k = 0; k < shown; ++k) {
    const changed_row& r = rows.changed[k];
    const region_summary& sa = r.summary_a;
    const region_summary& sb = r.summary_b;
    out << "   ";
    delta_cell(out, "{:>13}", sa.bytes, sb.bytes);
    delta_cell(out, " {:>13}", sa.insns, sb.insns);
    write_coloured(out, colours::YELLOW, false, qelt::format(" {:>7}", r.insns_differ));
    const double ops_a = spill_ops(sa), ops_b = spill_ops(sb);
    // Folded reloads are shown with the plain ones, widened to 64 bits before adding: 3 stores, 4
    // reloads and 1 folded give "3/5". The colour goes by the sum of all three, so "3/5→4/2" is
    // green although the stores rose.
    std::string spills =
        qelt::format("{}/{}→{}/{}", sa.spill_stores, uint64_t{sa.spill_reloads} + sa.spill_folded,
                     sb.spill_stores, uint64_t{sb.spill_reloads} + sb.spill_folded);
    write_coloured(out,
                   ops_b < ops_a   ? colours::GREEN
                   : ops_b > ops_a ? colours::RED
                                   : colours::WHITE,
                   false, qelt::format(" {:>15}", spills));
    delta_cell(out, " {:>9}", sa.peak_live.vec, sb.peak_live.vec);
    delta_cell(out, " {:>7}", sa.warnings, sb.warnings);
    out << "  " << visible_elided(r.name, 80) << "\n";
  }
  if (rows.changed.size() > options.top)
    write_coloured(out, colours::BRIGHT_BLACK, false,
                   qelt::format("   ... {} more changed (--top)\n",
                                rows.changed.size() - options.top));
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 qelt::format("   {} identical · {} changed · {} only in A · {} only in B\n",
                              rows.identical, rows.changed.size(), rows.only_a, rows.only_b));
  print_one_sided(out, "A", rows.only_in_a, options.top);
  print_one_sided(out, "B", rows.only_in_b, options.top);
}

}  // namespace qelt
