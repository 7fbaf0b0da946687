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
int64_t count_key(std::string_view sort, const region_summary& s) {
  if (sort == "size") return -int64_t{s.bytes};
  if (sort == "spills") {
    // Formed in 32 bits like the counters themselves.
    uint32_t k = s.spill_reloads + s.spill_stores + s.spill_folded + 1000u * s.spill_in_loops;
    return -int64_t{k};
  }
  if (sort == "pressure") return -int64_t{uint32_t(100u * s.peak_live.vec + s.peak_live.gpr)};
  if (sort == "warn") return -int64_t{s.warnings};
  return 0;
}

bool count_sort(std::string_view sort) {
  return sort == "size" || sort == "spills" || sort == "pressure" || sort == "warn";
}

}  // namespace

std::vector<uint32_t> overview_order(std::span<const region_analysis> regions,
                                     std::span<const region_summary> summaries,
                                     std::string_view sort) {
  std::vector<uint32_t> order(regions.size());
  std::iota(order.begin(), order.end(), 0u);
  if (count_sort(sort)) {
    stable_sort_by(order, [&](uint32_t a, uint32_t b) {
      return count_key(sort, summaries[a]) < count_key(sort, summaries[b]);
    });
    return order;
  }
  // Address order compares (section, address) as integers: folding both into
  // one double would lose the section order for large addresses.
  auto place = [&](uint32_t i) {
    const func* f = regions[i].func.get();
    return f ? std::pair<uint32_t, uint64_t>{f->section, f->lo}
             : std::pair<uint32_t, uint64_t>{0, 0};
  };
  stable_sort_by(order, [&](uint32_t a, uint32_t b) { return place(a) < place(b); });
  if (sort == "name") {
    auto name = [&](uint32_t i) -> std::string_view {
      const func* f = regions[i].func.get();
      return f ? std::string_view(f->demangled) : std::string_view();
    };
    // string_view compares as unsigned bytes (char_traits<char>::compare).
    stable_sort_by(order, [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
  }
  return order;
}

void print_overview(llvm::raw_ostream& out, std::span<const region_analysis> regions,
                    const report_options& options) {
  out << "\n";
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 qelt::format("   {:>10} {:>6} {:>6} {:>5} {:>14} {:>9} {:>9} {:>5}  function\n",
                              "addr", "bytes", "insns", "loops", "spill st/ld/lp", "peak gpr",
                              "peak vec", "warn"));
  std::vector<region_summary> summaries;
  summaries.reserve(regions.size());
  for (const region_analysis& ra : regions) summaries.push_back(ra.summary);
  std::vector<uint32_t> order = overview_order(regions, summaries, options.sort);

  const size_t shown = std::min<size_t>(options.top, order.size());
  for (size_t k = 0; k < shown; ++k) {
    const region_analysis& ra = regions[order[k]];
    const region_summary& s = summaries[order[k]];
    static const func no_func;
    const func& f = ra.func ? *ra.func : no_func;
    out << qelt::format("   {:#10x} {:>6} {:>6} {:>5} ", f.lo, s.bytes, s.insns, s.loops);
    std::string spills = qelt::format("{}/{}/{}", s.spill_stores,
                                      s.spill_reloads + s.spill_folded, s.spill_in_loops);
    write_coloured(out,
                   s.spill_in_loops   ? colours::RED
                   : s.spill_stores   ? colours::YELLOW
                                      : colours::WHITE,
                   false, qelt::format("{:>14}", spills));
    out << qelt::format(" {:>9} ", qelt::format("{}/{}", s.peak_live.gpr, f.gpr_avail));
    write_coloured(out, s.peak_live.vec < f.vec_avail ? colours::WHITE : colours::RED, false,
                   qelt::format("{:>9}", qelt::format("{}/{}", s.peak_live.vec, f.vec_avail)));
    write_coloured(out, s.warnings ? colours::YELLOW : colours::WHITE, false,
                   qelt::format(" {:>5}", s.warnings));
    out << "  " << visible_elided(f.demangled, 90) << "\n";
  }
  if (order.size() > options.top)
    write_coloured(out, colours::BRIGHT_BLACK, false,
                   qelt::format("   ... {} more (--top)\n", order.size() - options.top));

  uint32_t bytes = 0, insns = 0, stores = 0, loads = 0, warnings = 0;
  for (const region_summary& s : summaries) {
    bytes += s.bytes;
    insns += s.insns;
    stores += s.spill_stores;
    loads += s.spill_reloads + s.spill_folded;
    warnings += s.warnings;
  }
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 qelt::format("   {} functions  {} B  {} insns  spills {}/{}  warnings {}\n",
                              uint64_t{regions.size()}, bytes, insns, stores, loads, warnings));
}

}  // namespace qelt
