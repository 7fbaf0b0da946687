#include "analysis/region_analysis.h"

#include <algorithm>
#include <span>

#include "absl/container/flat_hash_set.h"
#include "analysis/analysis_caches.h"

#include "analysis/blocks.h"

namespace qelt {

namespace {

// The working lists of a ranges region, one set per thread.
struct region_scratch {
  std::vector<code_range> sorted;
  std::vector<uint64_t> reach;
  std::vector<uint32_t> insns;
};

thread_local region_scratch region_lists;

// The instructions reachable from the marker region's entries without
// passing one of its exits (an exit instruction itself is outside).
std::vector<uint32_t> marked_insns(const func& f, const region& r) {
  const uint32_t n = static_cast<uint32_t>(f.insns.size());
  // What the region reached, kept by the region's own size: a function may
  // hold thousands of small marker regions.
  absl::flat_hash_set<uint32_t> taken;
  std::vector<uint32_t> stack, out;
  for (uint64_t a : r.entries)
    if (auto i = insn_at(f, a)) stack.push_back(*i);
  // Ascending, and shared by the function's other marker regions: searched
  // in place rather than copied per region.
  const std::span<const uint64_t> exits = r.exits;
  while (!stack.empty()) {
    const uint32_t k = stack.back();
    stack.pop_back();
    if (k >= n || taken.contains(k)) continue;
    const insn& in = f.insns[k];
    if (std::binary_search(exits.begin(), exits.end(), in.address)) continue;
    taken.insert(k);
    out.push_back(k);
    const bool unconditional = in.has(insn_flag::branch) && !in.has(insn_flag::cond);
    if (!in.has(insn_flag::ret | insn_flag::trap | insn_flag::noreturn) && !unconditional)
      stack.push_back(k + 1);
    if (in.has(insn_flag::branch) && in.branch_target)
      if (auto t = insn_at(f, *in.branch_target)) stack.push_back(*t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

region_analysis make_region_analysis(std::shared_ptr<const func> f, const region& r,
                                     bool with_units) {
  region_analysis ra;
  ra.name = r.name;
  ra.func = std::move(f);
  ra.symbol = r.symbol;
  if (!ra.func) return ra;
  const func& fn = *ra.func;

  if (!r.entries.empty()) {
    ra.insns = marked_insns(fn, r);
    for (uint32_t k : ra.insns) {
      const insn& in = fn.insns[k];
      const uint64_t lo = in.address, hi = in.address + in.length;
      if (!ra.ranges.empty() && ra.ranges.back().hi >= lo)
        ra.ranges.back().hi = std::max(ra.ranges.back().hi, hi);
      else
        ra.ranges.push_back({lo, hi});
    }
  } else {
    ra.ranges = r.ranges;
    // Ranges sorted by lo with the running maximum of hi: an address is
    // covered when the last range starting at or below it reaches past it.
    // The lists are the thread's own, kept from region to region, and the
    // instructions are gathered there first so that the record's list is
    // made once at its final size rather than grown.
    region_scratch& s = region_lists;
    std::vector<code_range>& sorted = s.sorted;
    sorted.assign(r.ranges.begin(), r.ranges.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const code_range& a, const code_range& b) { return a.lo < b.lo; });
    std::vector<uint64_t>& reach = s.reach;
    reach.resize(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i)
      reach[i] = std::max(sorted[i].hi, i ? reach[i - 1] : 0);
    std::vector<uint32_t>& taken = s.insns;
    taken.clear();
    // The instructions ascend by address, and with them the count of ranges
    // that start at or below it: it is carried from one to the next rather
    // than searched for each (searched again should an address fall back).
    size_t below = 0;  // ranges starting at or below the address
    uint64_t last = 0;
    for (uint32_t k = 0; k < fn.insns.size(); ++k) {
      const uint64_t a = fn.insns[k].address;
      if (a < last)
        below = size_t(std::upper_bound(sorted.begin(), sorted.end(), a,
                                        [](uint64_t x, const code_range& c) { return x < c.lo; }) -
                       sorted.begin());
      last = a;
      while (below < sorted.size() && sorted[below].lo <= a) ++below;
      if (below != 0 && reach[below - 1] > a) taken.push_back(k);
    }
    ra.insns.assign(taken.begin(), taken.end());
  }

  if (with_units) ra.units = make_units(*ra.func, ra.insns, r.entries);
  return ra;
}

const dwarf_reader* dwarf_of(const region_analysis& r) {
  return r.caches != nullptr ? &r.caches->loaded.dwarf : nullptr;
}

}  // namespace qelt
