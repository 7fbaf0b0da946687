// Conversions of measured values (32-bit floats from the measured tables) to
// the integers the cost records and the dependency graph hold. A value out of
// range saturates; a non-finite one never reaches a conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qelt {

// Nearest integer, halves away from zero, saturated to 16 bits; 0 for NaN.
inline int16_t round_to_i16(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<int16_t>::min();
  constexpr double hi = std::numeric_limits<int16_t>::max();
  if (v <= lo) return std::numeric_limits<int16_t>::min();
  if (v >= hi) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(std::round(v));
}

// Smallest integer not below v, saturated to [lo, hi]; 0 for NaN.
inline int64_t ceil_clamped(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return 0;
  if (v <= double(lo)) return lo;
  if (v >= double(hi)) return hi;
  // Within the bounds the truncation and its double are exact, and one up
  // from it is the ceiling of a value above it: no call into libm, which a
  // baseline x86-64 build makes for std::ceil.
  const int64_t t = static_cast<int64_t>(v);
  return t + (double(t) < v ? 1 : 0);
}

// Cycles of one dependency edge: rounded up, within a range that keeps sums
// over long chains far from overflow.
inline int64_t ceil_cycles(double v) {
  constexpr int64_t limit = int64_t{1} << 40;
  return ceil_clamped(v, -limit, limit);
}

// The value when finite, else 0.
inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace qelt
