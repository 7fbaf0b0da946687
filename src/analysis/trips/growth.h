// Growth: a unit's iterations per call times its per-path cycle bounds,
// summed over the units of a region, as polynomials whose coefficients are
// cycles; and its rate, the cycles per unit of the leading inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/growth_record.h"
#include "binary/decode/trip_records.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

struct region_analysis;

// Adds `scale` times each non-constant term of `terms` to `p`, merging equal
// monomials; the constant term adds nothing to growth.
void poly_add_term(std::vector<poly_term>& p, std::span<const trip_term> terms, double scale);

growth unit_growth(const region_analysis& ra, const cpu_result& cpu, size_t index);
growth region_growth(const region_analysis& ra, const cpu_result& cpu);

// Sets each CPU result's growth of the whole region and of each unit.
void fill_growth(region_analysis& ra);

// The rate of `g`: absent when no term of its most polynomial is above
// 1e-12 cycles.
std::optional<growth_rate> growth_text(const func_trips& ft, const growth& g);

}  // namespace qelt
