// Which functions a list of regions needs decoded: one per distinct decode
// range, however many regions lie in it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "binary/region.h"
#include "main/decode_budget.h"

namespace qelt {

struct binary;

struct func_plan {
  // One entry per distinct function, in order of first sight: the region
  // that names it (the first one showing its range) and what it decodes
  // (that range, unless the decoding budget cut it).
  std::vector<const region*> representatives;
  std::vector<decode_range> ranges;
  // Per region, the index of its function.
  std::vector<uint32_t> func_of_region;
};

// Groups `regions` by decode range and bounds the decoding work; a cut is
// reported on standard error.
func_plan plan_funcs(const binary& bin, std::span<const region> regions);

}  // namespace qelt
