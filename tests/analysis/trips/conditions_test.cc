#include "analysis/trips/conditions.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/trips/forms_testing.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;
using test::arith;
using test::cmp;
using test::logic;

enum : uint32_t { rsp = 0, n = 1, m = 2, p = 3, iter = 4 };

walk_ctx context() {
  return test::walk_context(nullptr, nullptr,
                            {{"rsp", "rsp", 0, 0, 0, 0, false},
                             {"rdi", "n", 1, 0, 0, 0, false},
                             {"rsi", "m", 1, 1, 0, 0, false},
                             {"rdx", "p", 3, 2, 0, 0, false},
                             {"", "", 2, 0, 0, 0, true}});
}


// The 16 answers in code order O NO B AE E NE BE A S NS P NP L GE LE G:
// T true, F false, ? unknown.
std::string answers(const walk_ctx& ctx, const flags_record& f) {
  std::string s;
  for (unsigned cc = 0; cc < 16; ++cc) {
    auto v = eval_condition(ctx, f, cc);
    s += !v ? '?' : *v ? 'T' : 'F';
  }
  return s;
}

TEST(Conditions, TableOfRecordsAndCodes) {
  const walk_ctx ctx = context();
  struct Row {
    const char* what;
    flags_record f;
    const char* want;
  } rows[] = {
      // Exact mode: both operands exact, evaluated at the operation width.
      {"cmp 3, 5", cmp(cst(3), cst(5)), "FTTFFTTFTF??TFTF"},
      {"cmp 0xffffffff, 1 at 4", cmp(cst(0xffffffff), cst(1), 4), "FTFTFTFTTF??TFTF"},
      {"cmp 0x80000000, 1 at 4", cmp(cst(0x80000000), cst(1), 4), "TFFTFTFTFT??TFTF"},
      {"cmp 0x80000000, 1 at 8", cmp(cst(0x80000000), cst(1), 8), "FTFTFTFTFT??FTFT"},
      {"cmp -1, 1 at 1", cmp(cst(-1), cst(1), 1), "FTFTFTFTTF??TFTF"},
      {"cmp 5, 5", cmp(cst(5), cst(5)), "FTFTTFTFFT??FTTF"},
      {"test of 0", logic(cst(0)), "FTFTTFTFFT??FTTF"},
      {"add giving 0", arith(cst(0)), "FT??TFTFFT??FTTF"},
      {"add eax wrapping to 0 at 4", arith(cst(int64_t{1} << 32), 4), "FT??TFTFFT??FTTF"},
      {"logic 0x80 at 1 is negative", logic(cst(0x80), 1), "FTFTFTFTTF??TFTF"},
      // Large-input mode.
      {"cmp n, 10", cmp(lin({{n, 1}}), cst(10)), "FTFTFTFTFT??FTFT"},
      {"cmp 10, n", cmp(cst(10), lin({{n, 1}})), "FTTFFTTFTF??TFTF"},
      {"cmp n, n+1", cmp(lin({{n, 1}}), lin({{n, 1}}, 1)), "FTTFFTTFTF??TFTF"},
      {"cmp n, n", cmp(lin({{n, 1}}), lin({{n, 1}})), "FTFTTFTFFT??FTTF"},
      {"cmp n, m", cmp(lin({{n, 1}}), lin({{m, 1}})), "FTTFFTTFTF??TFTF"},
      {"cmp p, -1: -1 is above as unsigned", cmp(lin({{p, 1}}), cst(-1)), "FTTFFTTFFT??FTFT"},
      {"neg n", cmp(cst(0), lin({{n, 1}})), "FTTFFTTFTF??TFTF"},
      {"cmp n, unknown", cmp(lin({{n, 1}}), std::nullopt), "FT??????????????"},
      {"cmp per-iteration, n", cmp(lin({{iter, 1}}), lin({{n, 1}})), "FT??????????????"},
      {"logic per-iteration", logic(lin({{iter, 1}})), "FTFT????????????"},
      {"arith n - 5", arith(lin({{n, 1}}, -5)), "FT??FT??FT??FTFT"},
      {"logic of a byte [0,255]", logic(cst(0, 255)), "FTFT????FT??FT??"},
      {"logic of a flag [0,1]", logic(cst(0, 1)), "FTFT????FT??FT??"},
      {"cmp of a loaded byte with 0", cmp(cst(0, 255), cst(0)), "FTFT????FT??FT??"},
      {"cmp [-1,1], 0", cmp(cst(-1, 1), cst(0)), "FT??????????????"},
      // n rounded down against n: a cancelled difference [-7, 0].
      {"cmp n-[0,7], n", cmp(lin({{n, 1}}, -7, 0), lin({{n, 1}})), "FT??FT??????????"},
      // Below 8 bytes constants compare as their unsigned patterns, and LLVM
      // gives CMP AL, 0x80 the immediate -128.
      {"cmp byte [0,255], 0x80 at 1", cmp(cst(0, 255), cst(-128), 1), "????????????????"},
      {"cmp byte [0,100], 0x7f at 1", cmp(cst(0, 100), cst(0x7f), 1), "FTTFFTTFTF??TFTF"},
      {"test byte [0,255] at 1: sign unknown", logic(cst(0, 255), 1), "FTFT????????????"},
      {"cmp 0xffffffff, [0,10] at 4", cmp(cst(0xffffffff), cst(0, 10), 4), "??FTFTFT????????"},
      {"cmp [-5,-1], -1 at 4", cmp(cst(-5, -1), cst(-1), 4), "????????????????"},
      {"nothing known", flags_record{}, "????????????????"},
  };
  for (const Row& r : rows) EXPECT_EQ(answers(ctx, r.f), r.want) << r.what;
}

TEST(Conditions, WideZeroRuleIsReported) {
  const walk_ctx ctx = context();
  bool wide = true;
  const flags_record rounded = cmp(lin({{n, 1}}, -7, 0), lin({{n, 1}}));
  EXPECT_EQ(eval_condition(ctx, rounded, 5, &wide), true);  // NE
  EXPECT_TRUE(wide);
  EXPECT_EQ(eval_condition(ctx, rounded, 0, &wide), false);  // O does not rest on it
  EXPECT_FALSE(wide);
  // A narrow cancelled range decides zero-ness on its own.
  const flags_record near = cmp(lin({{n, 1}}, 1, 2), lin({{n, 1}}));
  EXPECT_EQ(eval_condition(ctx, near, 4, &wide), false);
  EXPECT_FALSE(wide);
  // Out-of-range codes are unknown.
  EXPECT_EQ(eval_condition(ctx, cmp(cst(1), cst(2)), 16), std::nullopt);
}

TEST(Conditions, SetFlagsReplacesTheRecord) {
  walk_state s;
  set_flags(s, flags_kind::compare, cst(1), cst(2), 4);
  EXPECT_EQ(s.flags, cmp(cst(1), cst(2), 4));
  set_flags(s, flags_kind::logic, cst(0), std::nullopt, 1);
  EXPECT_EQ(s.flags, logic(cst(0), 1));
}

}  // namespace
}  // namespace qelt
