#include "analysis/trips/rational.h"

namespace qelt {

rational make_rational(int128 n, int128 d) {
  if (d == 0) return rational_overflow;
  if (d < 0) {
    n = -n;
    d = -d;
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
  if (g < 0) g = -g;
  n /= g;
  d /= g;
  if (n < -int128(rational_max) || n > int128(rational_max) || d > int128(rational_max))
    return rational_overflow;
  return rational{int64_t(n), int64_t(d)};
}

rational rational_add(const rational& a, const rational& b) {
  return make_rational(int128(a.num) * b.den + int128(b.num) * a.den, int128(a.den) * b.den);
}

rational rational_sub(const rational& a, const rational& b) {
  return make_rational(int128(a.num) * b.den - int128(b.num) * a.den, int128(a.den) * b.den);
}

rational rational_mul(const rational& a, const rational& b) {
  return make_rational(int128(a.num) * b.num, int128(a.den) * b.den);
}

bool rational_less(const rational& a, const rational& b) {
  return int128(a.num) * b.den < int128(b.num) * a.den;
}

int128 rational_floor(const rational& a) {
  int128 q = int128(a.num) / a.den;
  if (int128(a.num) < q * a.den) --q;
  return q;
}

}  // namespace qelt
