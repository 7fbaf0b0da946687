/*
 * Brings fractions to lowest terms, rounds them and finds the simple fraction behind a
 * power-of-two approximation. The slow arithmetic hands one unreduced 128-bit quotient to
 * make_rational, which decides whether the result fits. A marker operand makes that denominator 0
 * and so stays overflow; rounding divides by it and needs a real fraction.
 */
#include "analysis/trips/rational.h"

#include <numeric>

namespace qelt {

rational make_rational(int128 n, int128 d) {
  if (d == 0) return rational_overflow;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // Most forms hold integers, and most fractions fit in 64 bits: the same
  // reduction without 128-bit division.
  const bool fits = n >= -int128(rational_max) && n <= int128(rational_max) &&
                    d <= int128(rational_max);
  if (fits && d == 1) return rational{int64_t(n), 1};
  if (fits) {
    const int64_t n64 = int64_t(n), d64 = int64_t(d);
    // gcd(0, d) is d, so zero comes out as 0/1, the form rational_is_zero tests for.
    const int64_t g64 = int64_t(std::gcd(uint64_t(n64 < 0 ? -n64 : n64), uint64_t(d64)));
    return rational{n64 / g64, d64 / g64};
  }
  int128 a = n, b = d, g = d;
  while (b != 0) {
    int128 r = a % b;
    a = b;
    if (r == 0) {
      g = b;
      break;
    }
    b = r;
  }
  // Remainders take the sign of n, so the divisor may end up negative: -6 and 4 would leave -2.
  if (g < 0) g = -g;
  n /= g;
  d /= g;
  if (n < -int128(rational_max) || n > int128(rational_max) || d > int128(rational_max))
    return rational_overflow;
  return rational{int64_t(n), int64_t(d)};
}

rational rational_add_slow(const rational& a, const rational& b) {
  // Each product stays below 2^126, so the sum cannot overflow 128 bits.
  return make_rational(int128(a.num) * b.den + int128(b.num) * a.den, int128(a.den) * b.den);
}

rational rational_sub_slow(const rational& a, const rational& b) {
  return make_rational(int128(a.num) * b.den - int128(b.num) * a.den, int128(a.den) * b.den);
}

rational rational_mul_slow(const rational& a, const rational& b) {
  return make_rational(int128(a.num) * b.num, int128(a.den) * b.den);
}

int128 rational_floor(const rational& a) {
  int128 q = int128(a.num) / a.den;
  // Division truncates toward zero: -7/2 gives -3, and -7 < -6 lowers it to -4.
  if (int128(a.num) < q * a.den) --q;
  return q;
}

int128 rational_ceil(const rational& a) {
  const int128 f = rational_floor(a);
  return f * a.den == a.num ? f : f + 1;
}

std::optional<rational> magic_fraction(const rational& c) {
  constexpr int64_t large_den = int64_t{1} << 20, small_den = 4096;
  if (c.den <= large_den || c.num == 0 || (c.den & (c.den - 1)) != 0) return std::nullopt;
  // The convergents of the continued fraction of |c|, smallest denominator
  // first.
  const int128 a0 = c.num < 0 ? -int128(c.num) : int128(c.num);
  int128 n = a0, d = c.den;
  int128 p_prev = 0, p = 1, q_prev = 1, q = 0;
  while (d != 0) {
    const int128 a = n / d;
    const int128 p_next = a * p + p_prev, q_next = a * q + q_prev;
    if (q_next > small_den) break;
    p_prev = p;
    p = p_next;
    q_prev = q;
    q = q_next;
    const int128 r = n - a * d;
    n = d;
    d = r;
    // For 2863311531/2^33 the convergents are 0/1, skipped here, 1/2, off by about 1/6, then 1/3,
    // off by 1/(3·2^33) and accepted.
    if (p == 0) continue;
    const int128 gap = a0 * q - p * c.den;
    const long double diff = (long double)(gap < 0 ? -gap : gap) / ((long double)c.den * (long double)q);
    const long double size = (long double)p / (long double)q;
    if (diff < (size > 1 ? size : 1) / (long double)(int64_t{1} << 28))
      return make_rational(c.num < 0 ? -p : p, q);
  }
  return std::nullopt;
}

}  // namespace qelt
