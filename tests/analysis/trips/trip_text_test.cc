/*
 * Checks how loop trip counts are written for a reader, and which count a loop or region of code
 * gets. The text tests build upwards: rationals, polynomials over the inputs, forms with a
 * constant range, then whole loop records with the orders they assume. Small builders make the
 * values, and tables pair them with the exact string wanted. Terms name an input by its position
 * in the list that inputs() fills, so that order must hold throughout. The last test builds a tiny
 * function by hand and asks for counts per call, where no answer differs from a count of zero.
 */
#include "analysis/trips/trip_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/trips/trip_poly.h"
#include "analysis/units.h"

namespace qelt {
namespace {

// Inputs: 0 is n (held in rdi), 1 is m (rsi).
func_trips inputs() {
  func_trips ft;
  ft.inputs = {{"rdi", "n"}, {"rsi", "m"}};
  return ft;
}

constexpr int64_t max64 = 9223372036854775807;
constexpr int64_t two_62 = int64_t{1} << 62;

// The monomial lists input positions, repeated for powers: {0, 0, 0, 1} is n³·m, and an empty list
// makes a plain constant.
trip_term term(std::vector<uint32_t> mono, int64_t num, int64_t den = 1) {
  trip_term t;
  t.monomial.assign(mono.begin(), mono.end());
  t.coef = {num, den};
  return t;
}

TEST(TripText, Rationals) {
  struct rational_case {
    int64_t num, den;
    std::string want;
  };
  // Whole numbers keep all their digits, down to -(2^63 - 1), while fractions are cut to three
  // significant digits: 123456/7 is 17636.57…, written 1.76e+04.
  const rational_case cases[] = {
      {3, 1, "3"},        {-7, 1, "-7"},         {-7, 2, "-3.5"}, {123456, 7, "1.76e+04"},
      {1, 3, "0.333"},    {5, 2, "2.5"},         {1, 1000000, "1e-06"},
      {0, 1, "0"},        {-max64, 1, "-9223372036854775807"},
  };
  for (const rational_case& c : cases) EXPECT_EQ(rational_text(c.num, c.den), c.want);
}

TEST(TripText, Polynomials) {
  const func_trips ft = inputs();
  struct poly_case {
    trip_poly p;
    std::string want;
  };
  // A positive term goes first, so −n + m reads "m − n". Fractions share one denominator where
  // that fits in 64 bits: n/2 + m/3 becomes (3·n + 2·m)/6. The minus here is the typographic sign,
  // unlike the ASCII hyphen rational_text gives.
  const poly_case cases[] = {
      {{}, "0"},
      {{term({0}, 1)}, "n"},
      {{term({0}, -1)}, "−n"},
      {{term({0}, -1), term({1}, 1)}, "m − n"},
      {{term({0}, 2), term({1}, -3)}, "2·n − 3·m"},
      {{term({0}, 1, 2)}, "n/2"},
      {{term({0}, 1, 2), term({1}, 1, 3)}, "(3·n + 2·m)/6"},
      {{term({0}, 1, 2), term({}, -1, 3)}, "(3·n − 2)/6"},
      {{term({0}, -1, 2)}, "−n/2"},
      {{term({0, 0}, 1)}, "n²"},
      {{term({0, 0, 0, 1}, 1)}, "n³·m"},
      {{term({0, 0, 0, 0}, 1)}, "n^4"},
      {{term({}, 5)}, "5"},
      // 1/2^62 + 1/2^62 over one denominator.
      {{term({0}, 1, two_62), term({1}, 1, two_62)}, "(n + m)/4611686018427387904"},
      // The denominators' multiple 3·2^62 exceeds 2^63 - 1: own denominators.
      {{term({0}, 1, two_62), term({1}, 1, 3)}, "n/4611686018427387904 + m/3"},
      // A common denominator that fits, but a scaled numerator of 2^63 would
      // not: own denominators.
      {{term({0}, two_62, 3), term({1}, 1, 2)}, "4611686018427387904·n/3 + m/2"},
      {{term({0}, -max64), term({1}, max64)}, "9223372036854775807·m − 9223372036854775807·n"},
  };
  for (const poly_case& c : cases) EXPECT_EQ(poly_text(ft, c.p), c.want) << c.want;
  // The last argument picks the register names over the source names.
  EXPECT_EQ(monomial_text(ft, std::vector<uint32_t>{0, 0, 1}, true), "rdi²·rsi");
  EXPECT_EQ(monomial_text(ft, {}, false), "");
}

// lo and hi bound the constant added to the terms, so equal ends mean an exact offset.
sym_form form(std::vector<sym_term> terms, rational lo, rational hi) {
  sym_form f;
  f.terms.assign(terms.begin(), terms.end());
  f.lo = lo;
  f.hi = hi;
  return f;
}

TEST(TripText, FormsAndTrips) {
  const func_trips ft = inputs();
  // The constant of 3 to 7 is left out of the text once a form has terms; without terms the range
  // itself is the text.
  const sym_form two_n = form({{0, {2, 1}}}, {3, 1}, {7, 1});
  EXPECT_EQ(form_text(ft, two_n), "2·n");
  EXPECT_EQ(form_text(ft, form({}, {3, 1}, {3, 1})), "3");
  EXPECT_EQ(form_text(ft, form({}, {1, 2}, {3, 1})), "0.5..3");
  EXPECT_EQ(form_text(ft, form({}, {-1, 1}, {2, 1})), "-1..2");

  const sym_form n16 = form({{0, {1, 16}}}, {0, 1}, {0, 1});
  const sym_form n16p1 = form({{0, {1, 16}}}, {1, 1}, {1, 1});
  const sym_form n32 = form({{0, {1, 32}}}, {0, 1}, {0, 1});
  struct trip_case {
    trip_kind kind;
    sym_form least, most;
    bool early;
    std::string why, want;
  };
  // Ends that differ only in their constant print once, as n/16 does for n16 and n16p1, but
  // different coefficients print as a range. In the multiply case 3 · 2863311531 is 2^33 + 1, so
  // the coefficient lies just above 1/3 and still has to read as n/3.
  const trip_case cases[] = {
      {trip_kind::scaling, n16, n16p1, false, "", "n/16"},
      {trip_kind::scaling, n32, n16, false, "", "n/32..n/16"},
      {trip_kind::scaling, n16, n16, true, "", "≤ n/16"},
      // An early exit's least count is 1: only the bound is shown.
      {trip_kind::scaling, form({}, {1, 1}, {1, 1}), n16, true, "", "≤ n/16"},
      {trip_kind::scaling, form({}, {1, 1}, {1, 1}), n16, false, "", "≤ n/16"},
      // A magic multiply's coefficient reads as the division it stands for.
      {trip_kind::scaling, form({{0, {2863311531, int64_t{1} << 33}}}, {0, 1}, {0, 1}),
       form({{0, {2863311531, int64_t{1} << 33}}}, {0, 1}, {1, 1}), false, "", "n/3"},
      {trip_kind::bounded, {}, form({}, {7, 1}, {7, 1}), false, "", "7"},
      {trip_kind::bounded, {}, form({}, {0, 1}, {7, 1}), false, "", "≤ 7"},
      // An early exit makes an exact count an upper bound too.
      {trip_kind::bounded, {}, form({}, {16, 1}, {16, 1}), true, "", "≤ 16"},
      {trip_kind::unreached, {}, {}, false, "", "unreached"},
      {trip_kind::unknown, {}, {}, false, "a counter's starting value is unknown",
       "unknown: a counter's starting value is unknown"},
  };
  for (const trip_case& c : cases) {
    loop_trip t;
    t.kind = c.kind;
    t.least = c.least;
    t.most = c.most;
    t.early_exit = c.early;
    t.why = c.why;
    EXPECT_EQ(trip_text(ft, t), c.want);
  }
}

// The orders a record takes follow its count, in the inputs' names and as
// the comparison was written; a record that takes none keeps its text.
TEST(TripText, OrdersTaken) {
  func_trips ft = inputs();
  // This takes position 2, which the orders below refer to.
  ft.inputs.push_back({"[rdi]:4", "[a]:4"});
  loop_trip t;
  t.kind = trip_kind::scaling;
  t.least = t.most = form({{0, {1, 1}}}, {0, 1}, {0, 1});
  EXPECT_EQ(orders_text(ft, t), "");
  t.assumes = {{0, 1, false}};
  EXPECT_EQ(trip_text(ft, t), "n (taking n < m)");
  // The flag only turns the writing round: the first input is the lesser one either way, so {0, 1,
  // true} reads m > n.
  t.assumes = {{0, 1, true}, {1, 2, false}};
  EXPECT_EQ(trip_text(ft, t), "n (taking m > n, m < [a]:4)");
  // A fresh record has no kind set here, and its text shows that it starts as unreached.
  loop_trip u;
  u.assumes = {{1, 2, true}};
  EXPECT_EQ(trip_text(ft, u), "unreached (taking [a]:4 > m)");
  EXPECT_EQ(orders_text(ft, u), " (taking [a]:4 > m)");
  // Against a multiple the factor goes with each side as it was compared.
  t.assumes = {{0, 1, false, {2, 1}}, {0, 2, true, {3, 4}}};
  // The factor 3/4 on n is cleared by multiplying out: 3/4·n < [a]:4 is written 4·[a]:4 > 3·n.
  EXPECT_EQ(trip_text(ft, t), "n (taking 2·n < m, 4·[a]:4 > 3·n)");
}

// A function of four blocks: 0 outside loops, 1 the loop, 2 after it, 3
// never reached.
func looped() {
  func f;
  f.insns.resize(4);
  f.insns[1].innermost_loop = 0;
  f.blocks.resize(4);
  // Block b holds just instruction b, so a number means the same place in both lists.
  for (uint32_t b = 0; b < 4; ++b) f.blocks[b].first = f.blocks[b].last = b;
  f.loops.resize(1);
  f.trips = inputs();
  f.trips.block_reached = {1, 1, 1, 0};
  loop_trip t;
  t.kind = trip_kind::scaling;
  // The two bounds differ, n/4 against n/8, so that a mix-up of most and least would show.
  t.per_call_most = trip_poly{term({0}, 1, 4)};
  t.per_call_least = trip_poly{term({0}, 1, 8)};
  f.trips.loops = {t};
  return f;
}

TEST(TripPoly, OfUnits) {
  func f = looped();
  unit loop_unit;
  loop_unit.loop_index = 0;
  EXPECT_EQ(loop_trip_poly(f, loop_unit, true), (trip_poly{term({0}, 1, 4)}));
  EXPECT_EQ(loop_trip_poly(f, loop_unit, false), (trip_poly{term({0}, 1, 8)}));

  unit region;
  EXPECT_FALSE(loop_trip_poly(f, region, true));  // no entry
  region.entries = {0};
  // Code outside loops runs once per call, hence the constant 1.
  EXPECT_EQ(loop_trip_poly(f, region, true), (trip_poly{term({}, 1)}));
  region.entries = {1};
  EXPECT_EQ(loop_trip_poly(f, region, true), (trip_poly{term({0}, 1, 4)}));
  region.entries = {3};
  // An unreached entry gives the empty polynomial, a known count of zero, not a missing answer.
  EXPECT_EQ(loop_trip_poly(f, region, true), trip_poly{});

  f.trips.loops[0].kind = trip_kind::unknown;
  f.trips.loops[0].per_call_most.reset();
  EXPECT_FALSE(loop_trip_poly(f, loop_unit, true));

  // A note on the function withholds counts that were available before: entry 0 gave 1, and the
  // loop's least count is still set to n/8.
  f.trips.note = "the walk did not run";
  region.entries = {0};
  EXPECT_FALSE(loop_trip_poly(f, region, true));
  EXPECT_FALSE(loop_trip_poly(f, loop_unit, false));
}

}  // namespace
}  // namespace qelt
