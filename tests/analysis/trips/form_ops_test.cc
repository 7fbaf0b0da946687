#include "analysis/trips/form_ops.h"

#include <gtest/gtest.h>

#include "analysis/trips/forms_testing.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;

rational r(int64_t n, int64_t d = 1) { return make_rational(n, d); }

// Inputs in the order of a typical function: rsp, an integer parameter n,
// a second one m, a memory input, a pointer p, and a per-iteration value.
enum : uint32_t { rsp = 0, n = 1, m = 2, mem = 3, p = 4, iter = 5 };

std::vector<sym_input> inputs() {
  std::vector<sym_input> in(6);
  in[rsp] = {"rsp", "rsp", 0, 0, 0, 0, false};
  in[n] = {"rdi", "n", 1, 0, 0, 0, false};
  in[m] = {"rsi", "m", 1, 1, 0, 0, false};
  in[mem] = {"[rdx+0x8]", "[rdx+0x8]", 2, 2, 8, 0, false};
  in[p] = {"rdx", "p", 3, 2, 0, 0, false};
  in[iter] = {"", "", 2, 0, 0, 0, true};
  return in;
}

TEST(InputOrder, ClassThenPositionThenOffsetThenId) {
  std::vector<sym_input> in(4);
  in[0] = {"a", "a", 2, 1, 0, 0, false};
  in[1] = {"b", "b", 2, 1, 0, 0, false};
  in[2] = {"c", "c", 2, 1, -8, 0, false};
  in[3] = {"d", "d", 1, 9, 100, 0, false};
  EXPECT_TRUE(input_later(in, 1, 0));   // equal keys: by id
  EXPECT_FALSE(input_later(in, 0, 1));
  EXPECT_TRUE(input_later(in, 0, 2));   // negative offset first
  EXPECT_TRUE(input_later(in, 2, 3));   // class before position and offset
  auto all = inputs();
  EXPECT_TRUE(input_later(all, n, rsp));
  EXPECT_TRUE(input_later(all, mem, m));  // parameters before memory
  EXPECT_TRUE(input_later(all, p, mem));  // memory before pointers
}

TEST(InputTable, AddInputNeverMergesKeys) {
  walk_ctx ctx;
  sym_input a;
  a.key = a.name = "rdi";
  EXPECT_EQ(add_input(ctx, a), 0u);
  EXPECT_EQ(add_input(ctx, a), 1u);
  EXPECT_EQ(ctx.inputs.size(), 2u);
  opt_form v = input_value(7);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->terms.size(), 1u);
  EXPECT_EQ(v->terms[0].input, 7u);
  EXPECT_EQ(v->terms[0].coef, r(1));
  EXPECT_EQ(v->lo, r(0));
  EXPECT_EQ(v->hi, r(0));
}

TEST(LargeInputs, CompareForms) {
  const auto in = inputs();
  struct Case {
    const char* what;
    sym_form a, b;
    bool less;
  } cases[] = {
      {"1000n < m", lin({{n, 1000}}), lin({{m, 1}}), true},
      {"m < 1000n", lin({{m, 1}}), lin({{n, 1000}}), false},
      {"n < n+1", lin({{n, 1}}), lin({{n, 1}}, 1), true},
      {"n+1 < n", lin({{n, 1}}, 1), lin({{n, 1}}), false},
      {"n < n", lin({{n, 1}}), lin({{n, 1}}), false},
      {"5 < n", cst(5), lin({{n, 1}}), true},
      {"m-n < p (pointer largest)", lin({{m, 1}, {n, -1}}), lin({{p, 1}}), true},
      {"[mem] < p", lin({{mem, 1}}), lin({{p, 1}}), true},
      {"per-iteration is undecided", lin({{iter, -1}}), lin({{n, 1}}), false},
      {"[0,2] vs 1 falls back to upper ends", cst(0, 2), cst(1), false},
      {"[0,1] vs 2", cst(0, 1), cst(2), true},
      {"[0,3] vs [1,4]: his 3 < 4", cst(0, 3), cst(1, 4), true},
      {"overflowing difference of constants", cst(-rational_max), cst(rational_max), true},
      {"overflowing difference with terms", lin({{n, rational_max}}), lin({{n, -rational_max}}),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_forms(in, c.a, c.b), c.less) << c.what;
}

TEST(LargeInputs, FormSign) {
  const auto in = inputs();
  struct Case {
    const char* what;
    opt_form x;
    std::optional<bool> negative;
  } cases[] = {
      {"m - 1000n", lin({{m, 1}, {n, -1000}}), false},
      {"n - m", lin({{n, 1}, {m, -1}}), true},
      {"-n + 10^6", lin({{n, -1}}, 1000000), true},
      {"per-iteration", lin({{iter, 1}}), std::nullopt},
      {"[-1,1]", cst(-1, 1), std::nullopt},
      {"[0,5]", cst(0, 5), false},
      {"[0,0]", cst(0), false},
      {"[-5,0]", cst(-5, 0), std::nullopt},
      {"[-5,-1]", cst(-5, -1), true},
      {"unknown", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(form_sign(in, c.x), c.negative) << c.what;
}

// An input known below 2^32 reaches 2^32 - 1 at most: a constant of 2^32
// or more against it decides the sign, one of 2^32 - 1 does not (the two may
// be equal), from either side.
TEST(LargeInputs, FormSignAtTheTopOfA32BitInput) {
  auto in = inputs();
  in[m].below_2_32 = true;
  const int64_t top = (int64_t{1} << 32) - 1;
  struct Case {
    const char* what;
    opt_form x;
    std::optional<bool> negative;
  } cases[] = {
      {"m - 2^32", lin({{m, 1}}, -(top + 1)), true},
      {"m - (2^32 - 1)", lin({{m, 1}}, -top), false},
      {"2^32 - m", lin({{m, -1}}, top + 1), false},
      {"2^32 - 1 - m", lin({{m, -1}}, top), true},
      {"2m - 2^33 + 1", lin({{m, 2}}, -2 * top - 1), true},
      {"2m - 2^33 + 2", lin({{m, 2}}, -2 * top), false},
      // n is as large as any 64-bit value.
      {"n - 2^32", lin({{n, 1}}, -(top + 1)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(form_sign(in, c.x), c.negative) << c.what;
}

// Registers without a parameter type: the order puts them by ABI position
// only, so no order between them and another input decides a sign.
TEST(LargeInputs, UnorderedInputsDecideNoSign) {
  std::vector<sym_input> in(3);
  in[0] = {"rdi", "rdi", 2, 0, 0, 0, false, true};
  in[1] = {"rsi", "rsi", 2, 1, 0, 0, false, true};
  in[2] = {"rdx", "n", 1, 2, 0, 0, false, false};
  struct Case {
    const char* what;
    sym_form x;
    std::optional<bool> negative;
  } cases[] = {
      {"rsi - rdi", lin({{0, -1}, {1, 1}}), std::nullopt},
      {"rdi - rsi", lin({{0, 1}, {1, -1}}), std::nullopt},
      {"rdi + rsi", lin({{0, 1}, {1, 1}}), false},
      {"-rdi - rsi", lin({{0, -1}, {1, -1}}), true},
      {"rsi - 10", lin({{1, 1}}, -10), false},
      {"n - rsi", lin({{1, -1}, {2, 1}}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terms_negative(in, c.x), c.negative) << c.what;
    EXPECT_EQ(form_sign(in, c.x), c.negative) << c.what;
  }
  // Undecided, the comparison keeps the earlier candidate.
  EXPECT_FALSE(compare_forms(in, lin({{0, 1}}), lin({{1, 1}})));
  EXPECT_FALSE(compare_forms(in, lin({{1, 1}}), lin({{0, 1}})));
}

TEST(MachineForms, Products) {
  EXPECT_EQ(mul_forms(cst(3), lin({{n, 2}}, 1)), lin({{n, 6}}, 3));
  EXPECT_EQ(mul_forms(lin({{n, 2}}), cst(-1)), lin({{n, -2}}));
  EXPECT_EQ(mul_forms(lin({{n, 1}}), lin({{m, 1}})), std::nullopt);
  EXPECT_EQ(mul_forms(cst(0, 1), lin({{m, 1}})), std::nullopt);
  EXPECT_EQ(mul_forms(cst(int64_t{1} << 40), cst(int64_t{1} << 40)), std::nullopt);
  EXPECT_EQ(mul_forms(std::nullopt, cst(0)), std::nullopt);
}

TEST(MachineForms, BitwiseAndMasks) {
  struct Case {
    const char* what;
    opt_form got, want;
  } cases[] = {
      {"rsp & -16", and_const_form(lin({{rsp, 1}}), uint64_t(-16), 8), lin({{rsp, 1}}, -15, 0)},
      {"[17,40] & -16", and_const_form(cst(17, 40), uint64_t(-16), 8), cst(16, 32)},
      {"[-3,40] & -16", and_const_form(cst(-3, 40), uint64_t(-16), 8), std::nullopt},
      {"unknown & -16", and_const_form(std::nullopt, uint64_t(-16), 8), std::nullopt},
      {"n & 7", and_const_form(lin({{n, 1}}), 7, 8), cst(0, 7)},
      {"unknown & 255", and_const_form(std::nullopt, 255, 8), cst(0, 255)},
      {"100 & 7", and_const_form(cst(100), 7, 8), cst(4)},
      {"[3,5] & 7", and_const_form(cst(3, 5), 7, 8), cst(0, 5)},
      {"-1 & -1 at 8", and_const_form(cst(-1), uint64_t(-1), 8), cst(-1)},
      {"-1 & -1 at 4", and_const_form(cst(-1), uint64_t(-1), 4), cst(4294967295)},
      {"x & 2^62 at 8", and_const_form(lin({{n, 1}}), uint64_t{1} << 62, 8), std::nullopt},
      {"n & 0xfffffff0 at 4 aligns", and_const_form(lin({{n, 1}}), 0xfffffff0u, 4),
       lin({{n, 1}}, -15, 0)},
      {"2^63 pattern reads unknown", and_const_form(cst(-rational_max), uint64_t(-2), 8),
       std::nullopt},
      // Masks that also clear the sign bit round a positive 32-bit value.
      {"n & 0x7ffffff8 at 4", and_const_form(lin({{n, 1}}), 0x7ffffff8u, 4),
       lin({{n, 1}}, -7, 0)},
      {"(n >> 4) & 0x7ffffff at 4",
       and_const_form(shift_right_form(lin({{n, 1}}), 4, false, 4), 0x7ffffffu, 4),
       shift_right_form(lin({{n, 1}}), 4, false, 4)},
      {"2n & 0x7ffffff8 at 4 may not fit", and_const_form(lin({{n, 2}}), 0x7ffffff8u, 4),
       cst(0, 0x7ffffff8)},
      {"(m - n) & 0x7ffffff8 at 4", and_const_form(lin({{m, 1}, {n, -1}}), 0x7ffffff8u, 4),
       cst(0, 0x7ffffff8)},
      {"[0,100] & 0x7ffffff8 at 4", and_const_form(cst(0, 100), 0x7ffffff8u, 4), cst(0, 96)},
      {"n & 0x7ff0 at 2 is no run below the top", and_const_form(lin({{n, 1}}), 0x7f0fu, 2),
       cst(0, 0x7f0f)},
      {"n ^ 0", bitwise_forms(lin({{n, 1}}), cst(0), 8, '^'), lin({{n, 1}})},
      {"0 | n", bitwise_forms(cst(0), lin({{n, 1}}), 8, '|'), lin({{n, 1}})},
      // x | c adds at most c: n | 1 is n or n + 1.
      {"n | 1", bitwise_forms(lin({{n, 1}}), cst(1), 8, '|'), lin({{n, 1}}, 0, 1)},
      {"n | 2^31", bitwise_forms(lin({{n, 1}}), cst(int64_t{1} << 31), 8, '|'), std::nullopt},
      {"n ^ 1", bitwise_forms(lin({{n, 1}}), cst(1), 8, '^'), std::nullopt},
      {"6 | 1 at 1", bitwise_forms(cst(6), cst(1), 1, '|'), cst(7)},
      {"-1 ^ 0x0f at 1", bitwise_forms(cst(-1), cst(15), 1, '^'), cst(0xf0)},
      {"-1 ^ 1 at 8", bitwise_forms(cst(-1), cst(1), 8, '^'), cst(-2)},
      {"7 & n", bitwise_forms(cst(7), lin({{n, 1}}), 8, '&'), cst(0, 7)},
      {"n & m", bitwise_forms(lin({{n, 1}}), lin({{m, 1}}), 8, '&'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(MachineForms, RightShifts) {
  const int64_t p31 = int64_t{1} << 31;
  struct Case {
    const char* what;
    opt_form got, want;
  } cases[] = {
      {"sar 2^31 by 1 at 4", shift_right_form(cst(p31), 1, true, 4), cst(3221225472)},
      {"shr 2^31 by 1 at 4", shift_right_form(cst(p31), 1, false, 4), cst(int64_t{1} << 30)},
      {"sar -8 by 1 at 8", shift_right_form(cst(-8), 1, true, 8), cst(-4)},
      {"shr -1 by 60 at 8", shift_right_form(cst(-1), 60, false, 8), cst(15)},
      {"shr -1 by 1 at 8 (top bit cleared)", shift_right_form(cst(-1), 1, false, 8),
       cst(rational_max)},
      {"n >> 3", shift_right_form(lin({{n, 1}}), 3, false, 8),
       add_forms(scale_form(lin({{n, 1}}), 1, 8), interval_form(r(-7, 8), r(0)))},
      {"n >> 0", shift_right_form(lin({{n, 1}}), 0, false, 8), lin({{n, 1}})},
      {"n >> 62", shift_right_form(lin({{n, 1}}), 62, false, 8), std::nullopt},
      {"unknown >> 1", shift_right_form(std::nullopt, 1, false, 8), std::nullopt},
      {"[-7,9] sar 2", shift_right_form(cst(-7, 9), 2, true, 8), cst(-2, 2)},
      {"[-7,9] shr 2", shift_right_form(cst(-7, 9), 2, false, 8), std::nullopt},
      // The sign bit of a positive value (gcc's signed halving).
      {"n >> 31 at 4", shift_right_form(lin({{n, 1}}), 31, false, 4), cst(0)},
      {"n sar 31 at 4", shift_right_form(lin({{n, 1}}), 31, true, 4), cst(0)},
      {"n >> 63 at 8", shift_right_form(lin({{n, 1}}), 63, false, 8), cst(0)},
      {"2n >> 31 at 4 keeps a bit", shift_right_form(lin({{n, 2}}), 31, false, 4),
       add_forms(scale_form(lin({{n, 2}}), 1, p31), interval_form(r(1 - p31, p31), r(0)))},
      {"(m - n) >> 31 at 4", shift_right_form(lin({{m, 1}, {n, -1}}), 31, false, 4),
       add_forms(scale_form(lin({{m, 1}, {n, -1}}), 1, p31), interval_form(r(1 - p31, p31), r(0)))},
      // A multiply by a magic constant and the high half: n / 3, within one.
      {"(0xaaaaaaab·n) >> 33", shift_right_form(lin({{n, 0xaaaaaaab}}), 33, false, 8),
       add_forms(scale_form(lin({{n, 1}}), 1, 3), interval_form(r(1 - (int64_t{1} << 33), int64_t{1} << 33), r(1)))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(MachineForms, Joins) {
  EXPECT_EQ(join_forms(lin({{n, 2}}), lin({{n, 2}}, 3, 4)), lin({{n, 2}}, 0, 4));
  EXPECT_EQ(join_forms(lin({{n, 2}}, 3, 4), lin({{n, 2}}, -1, 1)), lin({{n, 2}}, -1, 4));
  EXPECT_EQ(join_forms(lin({{n, 2}}), lin({{n, 3}})), std::nullopt);
  EXPECT_EQ(join_forms(lin({{n, 1}}), lin({{m, 1}})), std::nullopt);
  EXPECT_EQ(join_forms(lin({{n, 1}}), lin({{n, 1}, {m, 1}})), std::nullopt);
  EXPECT_EQ(join_forms(cst(0), cst(8)), cst(0, 8));
  EXPECT_EQ(join_forms(cst(0), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qelt
