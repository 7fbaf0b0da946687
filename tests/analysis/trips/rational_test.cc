#include "analysis/trips/rational.h"

#include <gtest/gtest.h>

namespace qelt {
namespace {

constexpr int64_t p62 = int64_t{1} << 62;

rational r(int64_t n, int64_t d = 1) { return make_rational(n, d); }

TEST(Rational, ReducesAndNormalisesSign) {
  EXPECT_EQ(r(2, 4), (rational{1, 2}));
  EXPECT_EQ(r(3, -6), (rational{-1, 2}));
  EXPECT_EQ(r(-3, -6), (rational{1, 2}));
  EXPECT_EQ(r(0, 7), (rational{0, 1}));
  EXPECT_EQ(r(0, -7), (rational{0, 1}));
  EXPECT_EQ(r(5, 0), rational_overflow);
  // At the edge of 64 bits on both sides of it.
  EXPECT_EQ(r(rational_max, rational_max), r(1));
  EXPECT_EQ(r(-rational_max, 7), (rational{-(rational_max / 7), 1}));
  EXPECT_EQ(r(rational_max, -rational_max + 1), (rational{-rational_max, rational_max - 1}));
  EXPECT_EQ(make_rational(int128(rational_max) + 1, 2), (rational{p62, 1}));
  EXPECT_EQ(make_rational(-(int128(rational_max) + 1) * 3, 6), (rational{-p62, 1}));
  EXPECT_EQ(make_rational(int128(rational_max) + 1, 3), rational_overflow);
}

TEST(Rational, MinusTwoToThe63IsNeverStored) {
  const int128 min64 = -(int128(1) << 63);
  EXPECT_EQ(make_rational(min64, 1), rational_overflow);
  // The same value unreduced also overflows; halved it fits.
  EXPECT_EQ(make_rational(min64 * 2, 2), rational_overflow);
  EXPECT_EQ(make_rational(min64, 2), (rational{-p62, 1}));
  EXPECT_EQ(make_rational(1, min64), rational_overflow);
  EXPECT_EQ(make_rational(2, min64), (rational{-1, p62}));
  EXPECT_EQ(rational_sub(r(-rational_max), r(1)), rational_overflow);
  EXPECT_EQ(rational_add(r(rational_max), r(1)), rational_overflow);
  EXPECT_EQ(rational_add(r(rational_max), r(-1)), r(rational_max - 1));
  // Integer operands take a way of their own: the same bounds hold there.
  EXPECT_EQ(rational_int(int64_t(min64)), rational_overflow);
  EXPECT_EQ(rational_int(-rational_max), (rational{-rational_max, 1}));
  EXPECT_EQ(rational_sub(r(-rational_max + 1), r(1)), r(-rational_max));
  EXPECT_EQ(rational_mul(r(-p62), r(2)), rational_overflow);
  EXPECT_EQ(rational_mul(r(-rational_max), r(-1)), r(rational_max));
  // An overflowed integer operand stays the marker.
  EXPECT_EQ(rational_sub(rational_overflow, r(0)), rational_overflow);
}

TEST(Rational, IntermediatesBeyond64Bits) {
  // 1/2^62 + 1/2^62: the cross products and the denominator product are 2^124.
  EXPECT_EQ(rational_add(r(1, p62), r(1, p62)), (rational{1, p62 / 2}));
  EXPECT_EQ(rational_add(r(1, 3), r(1, 6)), (rational{1, 2}));
  // (2^62/3) * (3/2^62) = 1 although both products overflow 64 bits.
  EXPECT_EQ(rational_mul(r(p62, 3), r(3, p62)), r(1));
  EXPECT_EQ(rational_mul(r(rational_max, 2), r(2, rational_max)), r(1));
  EXPECT_EQ(rational_mul(r(p62), r(2)), rational_overflow);
  EXPECT_EQ(rational_mul(r(1, p62), r(1, 4)), rational_overflow);  // denominator 2^64
  // Sum of two large fractions with coprime denominators does not fit.
  EXPECT_EQ(rational_add(r(1, rational_max), r(1, rational_max - 1)), rational_overflow);
  // The marker spreads.
  EXPECT_EQ(rational_add(rational_overflow, r(1)), rational_overflow);
  EXPECT_EQ(rational_mul(r(1), rational_overflow), rational_overflow);
}

TEST(Rational, LessComparesCrossProductsExactly) {
  EXPECT_TRUE(rational_less(r(1, 3), r(1, 2)));
  EXPECT_FALSE(rational_less(r(1, 2), r(1, 2)));
  EXPECT_TRUE(rational_less(r(-1, 2), r(-1, 3)));
  // Cross products near 2^126.
  EXPECT_TRUE(rational_less(r(rational_max - 1, rational_max), r(rational_max, rational_max - 1)));
  EXPECT_TRUE(rational_less(r(-rational_max), r(rational_max)));
  // Equal denominators compare numerators; the marker is below nothing.
  EXPECT_TRUE(rational_less(r(1, 3), r(2, 3)));
  EXPECT_FALSE(rational_less(r(2, 3), r(-1, 3)));
  EXPECT_FALSE(rational_less(rational_overflow, rational_overflow));
  EXPECT_FALSE(rational_less(rational_overflow, r(1)));
}

TEST(Rational, FloorRoundsTowardMinusInfinity) {
  struct Case {
    rational a;
    int64_t floor;
  } cases[] = {
      {r(7, 2), 3},  {r(-7, 2), -4}, {r(-4, 2), -2}, {r(0), 0},
      {r(-1, 3), -1}, {r(1, 3), 0},  {r(-rational_max), -rational_max},
      {r(-rational_max, 2), -(rational_max / 2) - 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rational_floor(c.a), int128(c.floor)) << c.a.num << "/" << c.a.den;
}

TEST(Rational, MagicFractions) {
  const int64_t p32 = int64_t{1} << 32, p33 = int64_t{1} << 33;
  EXPECT_EQ(magic_fraction(make_rational(2863311531, p33)), make_rational(1, 3));
  EXPECT_EQ(magic_fraction(make_rational(2147483649, p32)), make_rational(1, 2));
  EXPECT_EQ(magic_fraction(make_rational(-2863311531, p33)), make_rational(-1, 3));
  EXPECT_EQ(magic_fraction(make_rational(1431655766, p32)), make_rational(1, 3));
  // An exact power of two, a small denominator, or no close fraction: none.
  EXPECT_EQ(magic_fraction(make_rational(1, int64_t{1} << 24)), std::nullopt);
  EXPECT_EQ(magic_fraction(make_rational(5, 8)), std::nullopt);
  EXPECT_EQ(magic_fraction(make_rational(1234567891, p33)), std::nullopt);
}

}  // namespace
}  // namespace qelt
