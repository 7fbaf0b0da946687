/*
 * Turns region records into compact rows, works out the order in which to list them, and prints
 * the coloured table with its totals line. The record overloads build one row per record in input
 * order and hand over to the row overloads, so sorting and printing each have one implementation.
 * An order is a list of indices into those rows; the rows themselves are not moved. The order must
 * therefore be made from the same sequence that is later printed with it.
 */
#include "report/overview.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "analysis/region_analysis.h"
#include "core/fmt.h"
#include "core/stable_order.h"
#include "llvm/Support/raw_ostream.h"
#include "report/report_options.h"
#include "report/text.h"

namespace qelt {

namespace {

using colours = llvm::raw_ostream::Colors;

// A count-based order: larger counts first.
int64_t count_key(std::string_view sort, const overview_row& s) {
  // Widened to signed 64 bits before negating, so the ascending sort puts large counts first.
  // Negated in 32 bits, 0 would stay the smallest key and lead the list.
  if (sort == "size") return -int64_t{s.bytes};
  if (sort == "spills") {
    // Formed in 32 bits like the counters themselves.
    uint32_t k = s.spill_reloads + s.spill_stores + s.spill_folded + 1000u * s.spill_in_loops;
    return -int64_t{k};
  }
  // One vector register weighs as much as 100 general ones: peaks of 5 vec and 12 gpr give 512,
  // ahead of 4 and 99 with 499.
  if (sort == "pressure") return -int64_t{uint32_t(100u * s.peak_vec + s.peak_gpr)};
  if (sort == "warn") return -int64_t{s.warnings};
  return 0;
}

// Must accept the same names that count_key handles. A name missing here falls through to address
// order, while one accepted only here gets key 0 for every row and so no ordering.
bool count_sort(std::string_view sort) {
  return sort == "size" || sort == "spills" || sort == "pressure" || sort == "warn";
}

// Sets the row's counters from a summary.
void set_counters(overview_row& row, const region_summary& s) {
  row.bytes = s.bytes;
  row.insns = s.insns;
  row.loops = s.loops;
  row.spill_stores = s.spill_stores;
  row.spill_reloads = s.spill_reloads;
  row.spill_folded = s.spill_folded;
  row.spill_in_loops = s.spill_in_loops;
  row.peak_gpr = s.peak_live.gpr;
  row.peak_vec = s.peak_live.vec;
  row.warnings = s.warnings;
}

}  // namespace

overview_row overview_row_of(const region_analysis& ra) {
  overview_row row;
  set_counters(row, ra.summary);
  // Without a function, the place, name and register limits keep their zero or empty defaults.
  if (const func* f = ra.func.get()) {
    row.lo = f->lo;
    row.demangled = f->demangled;
    row.section = f->section;
    row.gpr_avail = f->gpr_avail;
    row.vec_avail = f->vec_avail;
  }
  return row;
}

std::vector<uint32_t> overview_order(std::span<const region_analysis> regions,
                                     std::span<const region_summary> summaries,
                                     std::string_view sort) {
  std::vector<overview_row> rows;
  rows.reserve(regions.size());
  for (size_t i = 0; i < regions.size(); ++i) {
    rows.push_back(overview_row_of(regions[i]));
    // Replaces only the counters, so place and name still come from the record. A record past the
    // end of summaries gets those of a default region_summary.
    set_counters(rows.back(), i < summaries.size() ? summaries[i] : region_summary{});
  }
  return overview_order(rows, sort);
}

std::vector<uint32_t> overview_order(std::span<const overview_row> rows, std::string_view sort) {
  std::vector<uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0u);
  if (count_sort(sort)) {
    stable_sort_by(order, [&](uint32_t a, uint32_t b) {
      return count_key(sort, rows[a]) < count_key(sort, rows[b]);
    });
    return order;
  }
  // Address order compares (section, address) as integers: folding both into
  // one double would lose the section order for large addresses.
  auto place = [&](uint32_t i) { return std::pair<uint32_t, uint64_t>{rows[i].section, rows[i].lo}; };
  // Section is compared before address: section 1 at 0x9000 comes before section 2 at 0x10.
  stable_sort_by(order, [&](uint32_t a, uint32_t b) { return place(a) < place(b); });
  // Runs on top of the address sort and relies on stability, so functions with equal names stay in
  // address order.
  if (sort == "name") {
    // string_view compares as unsigned bytes (char_traits<char>::compare).
    stable_sort_by(order, [&](uint32_t a, uint32_t b) {
      return rows[a].demangled < rows[b].demangled;
    });
  }
  return order;
}

std::vector<uint32_t> overview_order(std::span<const region_analysis> regions,
                                     std::string_view sort) {
  std::vector<overview_row> rows;
  rows.reserve(regions.size());
  for (const region_analysis& ra : regions) rows.push_back(overview_row_of(ra));
  return overview_order(rows, sort);
}

void print_overview(llvm::raw_ostream& out, std::span<const region_analysis> regions,
                    std::span<const uint32_t> order, const report_options& options) {
  std::vector<overview_row> rows;
  rows.reserve(regions.size());
  // Records without a function get a row too, which keeps row i matching record i as the indices
  // in order expect.
  for (const region_analysis& ra : regions) rows.push_back(overview_row_of(ra));
  print_overview(out, rows, order, options);
}

void print_overview(llvm::raw_ostream& out, std::span<const overview_row> rows,
                    std::span<const uint32_t> order, const report_options& options) {
  out << "\n";
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 qelt::format("   {:>10} {:>6} {:>6} {:>5} {:>14} {:>9} {:>9} {:>5}  function\n",
                              "addr", "bytes", "insns", "loops", "spill st/ld/lp", "peak gpr",
                              "peak vec", "warn"));

  const size_t shown = std::min<size_t>(options.top, order.size());
  for (size_t k = 0; k < shown; ++k) {
    // An index outside rows is skipped but still uses up one of the shown places.
    if (order[k] >= rows.size()) continue;
    const overview_row& f = rows[order[k]];
    const overview_row& s = f;
    out << qelt::format("   {:#10x} {:>6} {:>6} {:>5} ", f.lo, s.bytes, s.insns, s.loops);
    // Folded reloads count as loads: 3 stores, 4 reloads, 2 folded and 1 in loops print as 3/6/1.
    // Joined first so that the padding applies to the whole text.
    std::string spills = qelt::format("{}/{}/{}", s.spill_stores,
                                      s.spill_reloads + s.spill_folded, s.spill_in_loops);
    // Spills in loops are tested first, so red wins over the yellow for stores.
    write_coloured(out,
                   s.spill_in_loops   ? colours::RED
                   : s.spill_stores   ? colours::YELLOW
                                      : colours::WHITE,
                   false, qelt::format("{:>14}", spills));
    out << qelt::format(" {:>9} ", qelt::format("{}/{}", s.peak_gpr, f.gpr_avail));
    // Turns red once the peak reaches the limit, so 16/16 is already red.
    write_coloured(out, s.peak_vec < f.vec_avail ? colours::WHITE : colours::RED, false,
                   qelt::format("{:>9}", qelt::format("{}/{}", s.peak_vec, f.vec_avail)));
    write_coloured(out, s.warnings ? colours::YELLOW : colours::WHITE, false,
                   qelt::format(" {:>5}", s.warnings));
    out << "  " << visible_elided(f.demangled, 90) << "\n";
  }
  if (order.size() > options.top)
    write_coloured(out, colours::BRIGHT_BLACK, false,
                   qelt::format("   ... {} more (--top)\n", order.size() - options.top));

  uint32_t bytes = 0, insns = 0, stores = 0, loads = 0, warnings = 0;
  // Sums over rows, not order, so the totals include functions cut off by --top.
  for (const overview_row& s : rows) {
    bytes += s.bytes;
    insns += s.insns;
    stores += s.spill_stores;
    loads += s.spill_reloads + s.spill_folded;
    warnings += s.warnings;
  }
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 qelt::format("   {} functions  {} B  {} insns  spills {}/{}  warnings {}\n",
                              uint64_t{rows.size()}, bytes, insns, stores, loads, warnings));
}

}  // namespace qelt
