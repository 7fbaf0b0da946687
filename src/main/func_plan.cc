/*
 * Gives regions with equal section and bounds one shared index, then puts the resulting ranges
 * under the decoding budget.
 */
#include "main/func_plan.h"

#include <tuple>

#include "absl/container/flat_hash_map.h"
#include "binary/binary.h"
#include "core/fmt.h"
#include "main/exit.h"

namespace qelt {

func_plan plan_funcs(const binary& bin, std::span<const region> regions) {
  using range_key = std::tuple<uint32_t, uint64_t, uint64_t>;
  absl::flat_hash_map<range_key, uint32_t> index_of;
  func_plan plan;
  plan.func_of_region.reserve(regions.size());
  for (const region& r : regions) {
    // The size before the push is the index a new range gets: ranges A, A, B give func_of_region
    // 0, 0, 1.
    auto [it, fresh] = index_of.try_emplace(range_key{r.section, r.lo, r.hi},
                                            static_cast<uint32_t>(plan.representatives.size()));
    // Points into the caller's regions, which must outlive the plan.
    if (fresh) plan.representatives.push_back(&r);
    plan.func_of_region.push_back(it->second);
  }
  plan.ranges.reserve(plan.representatives.size());
  for (const region* r : plan.representatives) plan.ranges.push_back({r->section, r->lo, r->hi});
  // Runs after grouping, so a cut leaves func_of_region as it is.
  if (std::size_t cut = bound_decode_work(bin, plan.ranges); cut > 0)
    warn(qelt::format("{}: {} overlapping functions decoded only up to the next function",
                      bin.file_path, cut));
  return plan;
}

}  // namespace qelt
