#include "analysis/trips/growth.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/path_summary.h"
#include "analysis/region_analysis.h"

namespace qelt {
namespace {

func_trips inputs() {
  func_trips ft;
  ft.inputs = {{"rdi", "n"}, {"rsi", "m"}};
  return ft;
}

trip_term term(std::vector<uint32_t> mono, int64_t num, int64_t den = 1) {
  trip_term t;
  t.monomial.assign(mono.begin(), mono.end());
  t.coef = {num, den};
  return t;
}

poly_term cyc(std::vector<uint32_t> mono, double cycles) {
  poly_term t;
  t.monomial.assign(mono.begin(), mono.end());
  t.cycles = cycles;
  return t;
}

TEST(Growth, AddTermsSkipsConstantsAndMergesMonomials) {
  std::vector<poly_term> p;
  poly_add_term(p, trip_poly{term({0}, 3), term({}, 5)}, 2.0);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_DOUBLE_EQ(p[0].cycles, 6.0);
  poly_add_term(p, trip_poly{term({0, 1}, 1, 2), term({0}, 1)}, 4.0);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_DOUBLE_EQ(p[0].cycles, 10.0);
  EXPECT_EQ(p[1].monomial.size(), 2u);
  EXPECT_DOUBLE_EQ(p[1].cycles, 2.0);
}

TEST(Growth, RatesAndTheirTexts) {
  const func_trips ft = inputs();
  struct rate_case {
    std::vector<poly_term> most, least;
    std::string label, per;
    double lo, hi;
  };
  const rate_case cases[] = {
      {{cyc({0}, 12), cyc({1}, 3)}, {cyc({0}, 10), cyc({1}, 3)}, "(n + 0.25·m)",
       "(rdi + 0.25·rsi)", 10, 12},
      {{cyc({0}, 4)}, {cyc({0}, 2)}, "n", "rdi", 2, 4},
      {{cyc({0, 1}, 0.5), cyc({0}, 3)}, {}, "(n·m)", "(rdi·rsi)", 0, 0.5},
      {{cyc({0}, 3), cyc({1}, -6)}, {}, "(n − 2·m)", "(rdi − 2·rsi)", 0, 3},
      {{cyc({1}, -6), cyc({0}, 3)}, {}, "(n − 2·m)", "(rdi − 2·rsi)", 0, 3},  // positive first
      {{cyc({0}, 1), cyc({1}, 2.0000000001)}, {}, "(n + 2·m)", "(rdi + 2·rsi)", 0, 1},
      {{cyc({0}, 1), cyc({1}, 2.5)}, {}, "(n + 2.5·m)", "(rdi + 2.5·rsi)", 0, 1},
      {{cyc({0}, 1), cyc({1}, 1.0000000001)}, {}, "(n + m)", "(rdi + rsi)", 0, 1},
  };
  for (const rate_case& c : cases) {
    growth g;
    g.most = c.most;
    g.least = c.least;
    std::optional<growth_rate> r = growth_text(ft, g);
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(r->label, c.label);
    EXPECT_EQ(r->per, c.per);
    EXPECT_DOUBLE_EQ(r->least, c.lo) << c.label;
    EXPECT_DOUBLE_EQ(r->most, c.hi) << c.label;
  }
  growth tiny;
  tiny.most = {cyc({0}, 1e-13)};
  EXPECT_FALSE(growth_text(ft, tiny));
  EXPECT_FALSE(growth_text(ft, growth{}));
}

path_estimate bound(double b) {
  path_estimate p;
  p.bound = b;
  return p;
}

// A region of one loop unit and one region unit, in a function whose loop
// runs n/8 to n/4 times per call.
struct growth_fixture {
  region_analysis ra;
  cpu_result cpu;

  growth_fixture() {
    auto f = std::make_shared<func>();
    f->insns.resize(2);
    f->insns[1].innermost_loop = 0;
    f->blocks.resize(2);
    f->blocks[0].first = f->blocks[0].last = 0;
    f->blocks[1].first = f->blocks[1].last = 1;
    f->loops.resize(1);
    f->trips = inputs();
    f->trips.block_reached = {1, 1};
    loop_trip t;
    t.kind = trip_kind::scaling;
    t.per_call_least = trip_poly{term({0}, 1, 8)};
    t.per_call_most = trip_poly{term({0}, 1, 4)};
    f->trips.loops = {t};
    ra.func = f;
    unit l;
    l.label = "loop@0x10";
    l.loop_index = 0;
    unit r;
    r.label = "region";
    r.entries = {0};
    ra.units = {l, r};
    cpu.estimates.resize(2);
    cpu.estimates[0].paths = {bound(4.0), bound(6.0)};
    cpu.estimates[1].paths = {bound(9.0)};
    for (unit_estimate& e : cpu.estimates) summarise_paths(e);
  }
  func& fn() { return const_cast<func&>(*ra.func); }
};

TEST(Growth, UnitsAndRegions) {
  growth_fixture x;
  growth u = unit_growth(x.ra, x.cpu, 0);
  ASSERT_EQ(u.least.size(), 1u);
  EXPECT_DOUBLE_EQ(u.least[0].cycles, 0.5);
  EXPECT_DOUBLE_EQ(u.most[0].cycles, 1.5);
  ASSERT_TRUE(u.rate);
  EXPECT_EQ(u.rate->label, "n");
  EXPECT_DOUBLE_EQ(u.rate->least, 0.5);
  EXPECT_DOUBLE_EQ(u.rate->most, 1.5);

  // The region unit runs once per call: nothing grows, nothing unknown.
  growth r = region_growth(x.ra, x.cpu);
  EXPECT_TRUE(r.unknown_units.empty());
  ASSERT_EQ(r.most.size(), 1u);
  EXPECT_DOUBLE_EQ(r.most[0].cycles, 1.5);

  // A failed estimate is unknown on that CPU only.
  cpu_result failed = x.cpu;
  failed.estimates[0].status = absl::FailedPreconditionError("no scheduling model");
  growth f = region_growth(x.ra, failed);
  EXPECT_EQ(f.unknown_units, (std::vector<uint64_t>{0}));
  EXPECT_FALSE(f.rate);

  // Unknown trips everywhere: every unit listed, no rate.
  x.fn().trips.note = "indirect jumps make the control flow approximate";
  growth n = region_growth(x.ra, x.cpu);
  EXPECT_EQ(n.unknown_units, (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(n.most.empty());
  EXPECT_FALSE(n.rate);
}

}  // namespace
}  // namespace qelt
