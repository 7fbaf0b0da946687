// The growth of a unit or a region on one CPU model: its cycles per call as
// polynomials over the function's inputs, the units left out, and its rate.
// Filled by the trip analysis once the estimates are made; the reports read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llvm/ADT/SmallVector.h"

namespace qelt {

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

// Cycles per call, least and most.
struct cycle_total {
  double least = 0;
  double most = 0;
};

struct growth {
  std::vector<poly_term> least;
  std::vector<poly_term> most;
  std::vector<uint64_t> unknown_units;  // unit indices without trips or estimate
  std::optional<growth_rate> rate;
  // Where every unit's count per call is a number that the values --assume
  // gave fix: the cycles per call, which growth, a polynomial without its
  // constant terms, leaves out.
  std::optional<cycle_total> per_call;
};

}  // namespace qelt
