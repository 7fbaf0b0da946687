// The pool behind every mode that decodes the functions of a plan: one item
// per planned function, whose body makes the records of the regions that lie
// in it; each record lands in its region's slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/region/region.h"
#include "core/pool.h"
#include "main/run/func_plan.h"

namespace qelt {

// Moves made[j] into the slot out[mine[j]] for each j.
void place_records(std::vector<region_analysis>& out, std::span<const uint32_t> mine,
                   std::vector<region_analysis>&& made);

// Runs body(i, mine) once for every function i of `plan` on at most `width`
// workers, where `mine` holds the indices of the regions in function i
// (regions_of). The body returns one record per entry of `mine`, in that
// order, and may write nothing shared but what belongs to function i.
// Returns one record per region of the plan, in region order.
template <class Body>
std::vector<region_analysis> run_planned(const func_plan& plan, unsigned width,
                                         const Body& body) {
  std::vector<region_analysis> out(plan.func_of_region.size());
  run_pool(plan.representatives.size(), width, [&](size_t i) {
    const std::span<const uint32_t> mine = regions_of(plan, i);
    place_records(out, mine, body(i, mine));
  });
  return out;
}

// The records of regions[k] for each k of `mine`, in that order, all inside
// the one function `f` (make_region_analysis), each pointing at `caches`
// (those of f's binary; null for records that no analysis reads).
std::vector<region_analysis> planned_records(const analysis_caches* caches,
                                             const std::shared_ptr<const func>& f,
                                             std::span<const region> regions,
                                             std::span<const uint32_t> mine, bool with_units);

}  // namespace qelt
