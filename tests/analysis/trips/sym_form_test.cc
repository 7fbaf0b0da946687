/*
 * Checks arithmetic on symbolic forms, each a sum of rational coefficients times numbered inputs
 * plus an interval from lo to hi. Small builders make the operands, the tests pass them through
 * add, subtract and scale, and then compare terms and bounds or whole optional results. An empty
 * optional means the form is unknown; it must carry through the operations and also come out of
 * rational overflow.
 */
#include "analysis/trips/sym_form.h"

#include <gtest/gtest.h>

namespace qelt {
namespace {

rational r(int64_t n, int64_t d = 1) { return make_rational(n, d); }

sym_form term(uint32_t input, rational coef, rational lo = {}, rational hi = {}) {
  sym_form f;
  f.terms.push_back({input, coef});
  f.lo = lo;
  f.hi = hi;
  return f;
}

TEST(SymForm, ExactIntegers) {
  EXPECT_TRUE(is_exact_integer(opt_form(const_form(-3))));
  EXPECT_FALSE(is_exact_integer(opt_form()));
  EXPECT_FALSE(is_exact_integer(opt_form(interval_form(r(1), r(2)))));
  // The interval is a single point, but 1/2 is no integer, so lo == hi alone is not enough.
  EXPECT_FALSE(is_exact_integer(opt_form(interval_form(r(1, 2), r(1, 2)))));
  EXPECT_FALSE(is_exact_integer(opt_form(term(0, r(1)))));
}

TEST(SymForm, AddMergesTermsInInputOrder) {
  // 2n + [0,0] plus 3m + [1,1], m's id before n's.
  opt_form s = add_forms(term(5, r(2)), term(1, r(3), r(1), r(1)));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->terms.size(), 2u);
  EXPECT_EQ(s->terms[0].input, 1u);
  EXPECT_EQ(s->terms[0].coef, r(3));
  EXPECT_EQ(s->terms[1].input, 5u);
  EXPECT_EQ(s->lo, r(1));
  EXPECT_EQ(s->hi, r(1));
  // A middle insertion and a merge in one call.
  sym_form a = term(1, r(1));
  a.terms.push_back({9, r(1)});
  sym_form b = term(4, r(1, 2));
  // Input 9 is in both operands, so its coefficients add to 1 + 1/3 = 4/3, while input 4 lands
  // between 1 and 9.
  b.terms.push_back({9, r(1, 3)});
  opt_form m = add_forms(a, b);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->terms.size(), 3u);
  EXPECT_EQ(m->terms[1].input, 4u);
  EXPECT_EQ(m->terms[2].coef, r(4, 3));
}

// A sum is the same whether it is made in a copy of either operand or in a
// temporary's own storage: the walk takes whichever is cheaper.
TEST(SymForm, SumIsTheSameFromEitherOperandAndInPlace) {
  sym_form two = term(1, r(1));
  two.terms.push_back({7, r(-2, 3)});
  two.lo = r(-1, 2);
  two.hi = r(5);
  sym_form three = term(0, r(2), r(3), r(3));
  three.terms.push_back({1, r(-1)});
  three.terms.push_back({9, r(1)});
  // The set mixes shared inputs, coefficients that cancel (2/3 and -2/3 on input 7), sums past
  // rational_max and an unknown, so pairs must agree on failure as well as on values.
  const opt_form forms[] = {
      two, three, term(7, r(2, 3), r(1), r(2)), const_form(rational_max), const_form(1),
      term(4, r(rational_max)), term(4, r(1)), opt_form(),
  };
  for (const opt_form& a : forms)
    for (const opt_form& b : forms) {
      const opt_form sum = add_forms(a, b);
      EXPECT_EQ(sum, add_forms(b, a));
      EXPECT_EQ(sum, add_forms(opt_form(a), b));
      EXPECT_EQ(sum, add_forms(opt_form(b), a));
      const opt_form diff = subtract_forms(a, b);
      EXPECT_EQ(diff, add_forms(a, scale_form(b, -1, 1)));
    }
  // x + y - y in place, with a term that cancels and one that does not.
  opt_form t = add_forms(opt_form(two), three);
  ASSERT_TRUE(t);
  // Input 1 has coefficients 1 and -1 and must vanish from the list. The bounds add end by end:
  // -1/2 + 3 = 5/2 and 5 + 3 = 8.
  ASSERT_EQ(t->terms.size(), 3u);
  EXPECT_EQ(t->terms[0].input, 0u);
  EXPECT_EQ(t->terms[1].input, 7u);
  EXPECT_EQ(t->terms[2].input, 9u);
  EXPECT_EQ(t->lo, r(5, 2));
  EXPECT_EQ(t->hi, r(8));
}

TEST(SymForm, SubtractingItselfLeavesTheIntervalDifference) {
  sym_form x = term(2, r(3), r(1), r(4));
  opt_form d = subtract_forms(x, x);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->terms.empty());
  // The two intervals count as independent even for the same form, so the bounds cross: 1 - 4 = -3
  // and 4 - 1 = 3.
  EXPECT_EQ(d->lo, r(-3));
  EXPECT_EQ(d->hi, r(3));
}

TEST(SymForm, OverflowAndUnknownGiveUnknown) {
  EXPECT_FALSE(add_forms(const_form(rational_max), const_form(1)));
  EXPECT_FALSE(subtract_forms(const_form(-rational_max), const_form(1)));
  EXPECT_FALSE(add_forms(term(0, r(rational_max)), term(0, r(1))));
  EXPECT_FALSE(add_forms(std::nullopt, const_form(1)));
  EXPECT_FALSE(subtract_forms(const_form(1), std::nullopt));
  // Zero times an unknown stays unknown; it does not become 0.
  EXPECT_FALSE(scale_form(std::nullopt, 0, 1));
  // The product is 1/2^64, whose denominator does not fit in int64_t.
  EXPECT_FALSE(scale_form(term(0, r(1, int64_t{1} << 62)), 1, 4));
  EXPECT_FALSE(scale_form(const_form(int64_t{1} << 62), 2, 1));
}

TEST(SymForm, Scale) {
  opt_form s = scale_form(interval_form(r(1), r(3)), -1, 2);
  ASSERT_TRUE(s);
  // A negative factor swaps the ends: the old hi of 3 gives the new lo.
  EXPECT_EQ(s->lo, r(-3, 2));
  EXPECT_EQ(s->hi, r(-1, 2));
  opt_form z = scale_form(term(3, r(7), r(1), r(2)), 0, 1);
  ASSERT_TRUE(z);
  // A zero factor must drop the term itself, or the form would not equal a plain constant.
  EXPECT_EQ(*z, const_form(0));
  opt_form t = scale_form(term(3, r(2, 3), r(1), r(2)), 3, 4);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->terms[0].coef, r(1, 2));
  EXPECT_EQ(t->lo, r(3, 4));
  EXPECT_EQ(t->hi, r(3, 2));
}

}  // namespace
}  // namespace qelt
