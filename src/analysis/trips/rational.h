// Exact fractions for the trip analysis. Products and sums are taken in
// 128-bit arithmetic; only the reduced result has to fit in 64 bits.
#pragma once

#include <cstdint>
#include <optional>

#include "binary/decode/trip_records.h"

namespace qelt {

using int128 = __int128;

inline constexpr int64_t rational_max = 9223372036854775807;  // 2^63 - 1; -2^63 is never stored

// The overflow marker: 0/0. Only make_rational produces it.
inline constexpr rational rational_overflow{0, 0};

inline bool is_overflow(const rational& r) { return r.den == 0; }

// n/d reduced, with a positive denominator; the overflow marker when d is 0
// or the reduced fraction does not fit.
rational make_rational(int128 n, int128 d);
// -2^63 is the one integer without a rational.
inline rational rational_int(int64_t v) {
  return v == INT64_MIN ? rational_overflow : rational{v, 1};
}
// Most values the walk meets are integers: their sums, differences and
// products are made here without a division, as make_rational would make
// them (an integer needs no reduction).
inline rational integer_rational(int128 n) {
  return n < -int128(rational_max) || n > int128(rational_max) ? rational_overflow
                                                                : rational{int64_t(n), 1};
}
rational rational_add_slow(const rational& a, const rational& b);
rational rational_sub_slow(const rational& a, const rational& b);
rational rational_mul_slow(const rational& a, const rational& b);
inline rational rational_add(const rational& a, const rational& b) {
  if (a.den == 1 && b.den == 1) return integer_rational(int128(a.num) + b.num);
  return rational_add_slow(a, b);
}
inline rational rational_sub(const rational& a, const rational& b) {
  if (a.den == 1 && b.den == 1) return integer_rational(int128(a.num) - b.num);
  return rational_sub_slow(a, b);
}
inline rational rational_mul(const rational& a, const rational& b) {
  if (a.den == 1 && b.den == 1) return integer_rational(int128(a.num) * b.num);
  return rational_mul_slow(a, b);
}
inline bool rational_less(const rational& a, const rational& b) {
  if (a.den == b.den) return a.num < b.num;
  return int128(a.num) * b.den < int128(b.num) * a.den;
}
// The greatest integer not above a; callers range-check it.
int128 rational_floor(const rational& a);
// The least integer not below a; callers range-check it.
int128 rational_ceil(const rational& a);

// For a coefficient whose denominator is a large power of two (above 2^20),
// as the image of a division by a multiply with a magic constant takes
// (2863311531/2^33 for 1/3): the fraction of denominator at most 4096 that
// lies within 2^-28 of it (relative, or absolute below 1), if one does.
std::optional<rational> magic_fraction(const rational& c);

inline bool rational_is_zero(const rational& a) { return a.num == 0 && a.den == 1; }
inline const rational& rational_min(const rational& a, const rational& b) {
  return rational_less(b, a) ? b : a;
}
inline const rational& rational_max_of(const rational& a, const rational& b) {
  return rational_less(a, b) ? b : a;
}

}  // namespace qelt
