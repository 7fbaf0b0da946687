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
#include "binary/trip_records.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

struct region_analysis;

// Cycles per call contributed per unit of the monomial (sorted input ids,
// repeated for powers; never empty).
struct poly_term {
  llvm::SmallVector<uint32_t, 2> monomial;
  double cycles = 0;
};

struct growth_rate {
  std::string per;    // leading monomials by the inputs' keys
  std::string label;  // the same by the inputs' names
  double least = 0;
  double most = 0;
};

struct growth {
  std::vector<poly_term> least;
  std::vector<poly_term> most;
  std::vector<uint64_t> unknown_units;  // unit indices without trips or estimate
  std::optional<growth_rate> rate;
};

// Adds `scale` times each non-constant term of `terms` to `p`, merging equal
// monomials; the constant term adds nothing to growth.
void poly_add_term(std::vector<poly_term>& p, std::span<const trip_term> terms, double scale);

// Adds unit `index` of `ra` (its per-call trips times its smallest and
// largest path bound in `estimates`) to `g`, or lists it as unknown.
void add_unit_growth(growth& g, const region_analysis& ra,
                     std::span<const unit_estimate> estimates, size_t index);

growth unit_growth(const region_analysis& ra, const cpu_result& cpu, size_t index);
growth region_growth(const region_analysis& ra, const cpu_result& cpu);

// The rate of `g`: absent when no term of its most polynomial is above
// 1e-12 cycles.
std::optional<growth_rate> growth_text(const func_trips& ft, const growth& g);

}  // namespace qelt
