// Which functions a list of regions needs decoded: one per distinct decode
// range, however many regions lie in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "binary/region/region.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "main/run/decode_budget.h"

namespace qelt {

struct binary;
struct func;

struct func_plan {
  // One entry per distinct function, in order of first sight: the region
  // that names it (the first one showing its range) and what it decodes
  // (that range, unless the decoding budget cut it).
  std::vector<const region*> representatives;
  std::vector<decode_range> ranges;
  // Per region, the index of its function.
  std::vector<uint32_t> func_of_region;
  // The regions of function i are region_order[region_start[i] ..
  // region_start[i + 1]), ascending.
  std::vector<uint32_t> region_start;
  std::vector<uint32_t> region_order;
};

// Groups `regions` by decode range and bounds the decoding work; a cut is
// reported on standard error.
func_plan plan_funcs(const binary& bin, std::span<const region> regions);

// The indices of the regions that lie in function i, ascending.
std::span<const uint32_t> regions_of(const func_plan& plan, size_t i);

// Decodes function i under its representative's symbol name (or the region's
// own name when it lies in no symbol); `keep`, `texts` and `labels` as for
// decode_func.
std::shared_ptr<func> decode_planned(const binary& bin, const func_plan& plan, size_t i, bool att,
                                     llvm::function_ref<bool(std::string_view)> keep = {},
                                     bool texts = true, bool labels = true);

}  // namespace qelt
