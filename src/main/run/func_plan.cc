/*
 * Groups regions that share a section and address range, so that each distinct range is decoded as
 * one function. plan_funcs picks a representative region per range, indexes the regions by
 * function and bounds what is decoded; regions_of and decode_planned then read the finished plan
 * by function index. The plan points into the caller's regions, so these must stay in place while
 * it is in use.
 */
#include "main/run/func_plan.h"

#include <string>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "core/fmt.h"
#include "core/huge_pages.h"
#include "main/run/exit.h"
#include "report/text.h"

namespace qelt {

namespace {

// Whether the regions start in strictly ascending (section, address) order,
// as those of the overview do: then no two share a decode range.
bool ascending_starts(std::span<const region> regions) {
  // Equal starts fail the test too, as they may be one range named twice; an empty or
  // single-region list passes.
  for (size_t k = 1; k < regions.size(); ++k)
    if (std::pair(regions[k - 1].section, regions[k - 1].lo) >=
        std::pair(regions[k].section, regions[k].lo))
      return false;
  return true;
}

}  // namespace

func_plan plan_funcs(const binary& bin, std::span<const region> regions) {
  func_plan plan;
  reserve_huge(plan.func_of_region, regions.size());
  reserve_huge(plan.representatives, regions.size());
  if (ascending_starts(regions)) {
    for (const region& r : regions) {
      // The size is read before the push below, so it is the index of the function about to be
      // added.
      plan.func_of_region.push_back(static_cast<uint32_t>(plan.representatives.size()));
      plan.representatives.push_back(&r);
    }
  } else {
    using range_key = std::tuple<uint32_t, uint64_t, uint64_t>;
    absl::flat_hash_map<range_key, uint32_t> index_of;
    index_of.reserve(regions.size());
    for (const region& r : regions) {
      // A range seen before keeps its first index: ranges A, B, A give func_of_region 0, 1, 0,
      // with the first A as representative.
      auto [it, fresh] = index_of.try_emplace(range_key{r.section, r.lo, r.hi},
                                              static_cast<uint32_t>(plan.representatives.size()));
      if (fresh) plan.representatives.push_back(&r);
      plan.func_of_region.push_back(it->second);
    }
  }
  // Counts per function, then each region in ascending order at its
  // function's next place.
  const size_t funcs = plan.representatives.size();
  reserve_huge(plan.region_start, funcs + 1);
  plan.region_start.assign(funcs + 1, 0);
  // Counting one slot late lets the running sum turn counts into starts: 0, 1, 0 gives 0, 2, 1 and
  // then 0, 2, 3.
  for (uint32_t f : plan.func_of_region) ++plan.region_start[f + 1];
  for (size_t i = 0; i < funcs; ++i) plan.region_start[i + 1] += plan.region_start[i];
  // The places advance in a copy, since regions_of needs the starts intact; the same example
  // orders the regions 0, 2, 1.
  std::vector<uint32_t> next(plan.region_start.begin(), plan.region_start.end() - 1);
  reserve_huge(plan.region_order, plan.func_of_region.size());
  plan.region_order.resize(plan.func_of_region.size());
  for (size_t k = 0; k < plan.func_of_region.size(); ++k)
    plan.region_order[next[plan.func_of_region[k]]++] = static_cast<uint32_t>(k);

  reserve_huge(plan.ranges, plan.representatives.size());
  for (const region* r : plan.representatives) plan.ranges.push_back({r->section, r->lo, r->hi});
  if (std::size_t cut = bound_decode_work(bin, plan.ranges); cut > 0)
    warn(qelt::format("{}: {} overlapping functions decoded only up to the next function",
                      visible(bin.file_path), cut));
  return plan;
}

std::span<const uint32_t> regions_of(const func_plan& plan, size_t i) {
  return std::span<const uint32_t>(plan.region_order)
      .subspan(plan.region_start[i], plan.region_start[i + 1] - plan.region_start[i]);
}

std::shared_ptr<func> decode_planned(const binary& bin, const func_plan& plan, size_t i,
                                     bool att, llvm::function_ref<bool(std::string_view)> keep,
                                     bool texts, bool labels) {
  const region& r = *plan.representatives[i];
  const std::string_view name = r.symbol != nullptr ? r.symbol->name : std::string_view(r.name);
  // The range comes from the plan, not from r, whose end may lie past the budget's cut.
  const decode_range& d = plan.ranges[i];
  // A symbol's name was demangled when the binary was loaded.
  return decode_func(bin, d.section, d.lo, d.hi, name, att, keep, texts,
                     r.symbol != nullptr && !r.symbol->demangled.empty() ? &r.symbol->demangled
                                                                          : nullptr,
                     labels);
}

}  // namespace qelt
