// Loop-level findings: missing cost data, calls in loops, spill traffic,
// latency-bound loop paths and small loops across a 64-byte line.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/findings/findings.h"
#include "core/fmt.h"
#include "support/findings_testing.h"

namespace qelt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::brief;
using test::fixture_func;
using test::messages;

// Three instructions without costs, two of them vpermd: one finding per
// mnemonic on its first instruction, in address order; the undecodable byte
// of ns_bad never gets one.
TEST(NoSchedData, OncePerMnemonic) {
  auto f = fixture_func("fi_deps.o", "fd_vpermd");  // 1-3 vpermd, 4-5 vpaddd
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "znver4");
  region_analysis ra = test::region_of(f);
  cpu_result out = test::plain_result(ra, *cpu);
  test::edit_costs(out, [](std::vector<sched_info>& s) {
    s[5].valid = false;
    s[3].valid = false;
    s[2].valid = false;
  });
  build_findings(ra, out);
  auto found = test::with_id(out.findings, "no-sched-data");
  EXPECT_EQ(brief(*f, found),
            (std::vector<std::string>{"no-sched-data error @2", "no-sched-data error @5"}));
  EXPECT_THAT(messages(found),
              ElementsAre("vpermd: no scheduling data on znver4 (likely unsupported by this "
                          "CPU); excluded from the bounds",
                          "vpaddd: no scheduling data on znver4 (likely unsupported by this "
                          "CPU); excluded from the bounds"));

  auto bad = fixture_func("fi_loops.o", "ns_bad");
  ASSERT_TRUE(bad);
  ASSERT_TRUE(bad->insns[1].has(insn_flag::undecodable));
  region_analysis rb = test::region_of(bad);
  cpu_result none = test::plain_result(rb, *cpu);
  test::edit_costs(none, [](std::vector<sched_info>& costs) {
    for (sched_info& s : costs) s.valid = false;
  });
  build_findings(rb, none);
  EXPECT_EQ(brief(*bad, test::with_id(none.findings, "no-sched-data")),
            (std::vector<std::string>{"no-sched-data error @0", "no-sched-data error @2",
                                      "no-sched-data error @3"}));
}

// An instruction that no path reaches, and a trap that ends its path, never
// run in the code's normal course: neither gets a finding, whatever its
// costs. The fsin that runs keeps its own.
TEST(NoSchedData, NotOnWhatNeverRuns) {
  auto f = fixture_func("fi_loops.o", "ns_unreached");  // 2 fsin, 3 ret, 4 ud2, 5 int3, 6 fsin
  ASSERT_TRUE(f);
  ASSERT_EQ(f->insns.size(), 8u);
  EXPECT_FALSE(f->insns[4].has(insn_flag::unreached));
  for (uint32_t i : {5u, 6u, 7u}) EXPECT_TRUE(f->insns[i].has(insn_flag::unreached)) << i;
  for (const char* cpu_name : {"skylake", "znver4"}) {
    auto cpu = test::cpu_named(*f, cpu_name);
    region_analysis ra = test::region_of(f);
    cpu_result out = test::plain_result(ra, *cpu);
    test::edit_costs(out, [](std::vector<sched_info>& costs) {
      for (sched_info& s : costs) s.valid = false;
    });
    build_findings(ra, out);
    EXPECT_EQ(brief(*f, out.findings),
              (std::vector<std::string>{"no-sched-data error @0", "no-sched-data error @1",
                                        "no-sched-data error @2", "no-sched-data error @3"}))
        << cpu_name;
  }
}

TEST(CallInLoop, IndirectScalarAndDirectSimd) {
  auto ind = fixture_func("fi_loops.o", "cl_indirect");
  auto simd = fixture_func("fi_loops.o", "cl_simd");
  ASSERT_TRUE(ind && simd);
  auto cpu = test::cpu_named(*ind, "x86-64");
  auto a = test::with_id(test::findings_on(test::region_of(ind), *cpu), "call-in-loop");
  auto b = test::with_id(test::findings_on(test::region_of(simd), *cpu), "call-in-loop");
  // The call after the loop of cl_indirect raises nothing.
  EXPECT_EQ(brief(*ind, a), (std::vector<std::string>{"call-in-loop info @2"}));
  EXPECT_EQ(brief(*simd, b), (std::vector<std::string>{"call-in-loop warn @3"}));
  EXPECT_THAT(messages(a),
              ElementsAre("call (indirect) inside a loop is an indirect call, which cannot be "
                          "inlined unless the compiler devirtualizes it: the ABI boundary "
                          "clobbers vector/mask registers (spills, vzeroupper) and the estimate "
                          "treats the call as opaque"));
  EXPECT_THAT(messages(b),
              ElementsAre("call ext_fn inside a SIMD loop was not inlined (target-attribute "
                          "mismatch, missing always_inline?): the ABI boundary clobbers "
                          "vector/mask registers (spills, vzeroupper) and the estimate treats "
                          "the call as opaque"));
}

// A call through the PLT to a function of another shared object: no compiler
// could have inlined it. Through the PLT to a function the library defines
// itself, the stub is there because the exported symbol may be interposed.
TEST(CallInLoop, ThroughThePlt) {
  auto message = [](const char* name) {
    auto f = fixture_func("an_noreturn.so", name);
    auto cpu = test::cpu_named(*f, "x86-64");
    auto found = test::with_id(test::findings_on(test::region_of(f), *cpu), "call-in-loop");
    EXPECT_EQ(brief(*f, found), (std::vector<std::string>{"call-in-loop info @3"})) << name;
    return messages(found);
  };
  EXPECT_THAT(message("nr_outside"),
              ElementsAre("call nr_elsewhere@plt inside a loop goes through the PLT into a "
                          "shared library, which no compiler inlines: the ABI boundary clobbers "
                          "vector/mask registers (spills, vzeroupper) and the estimate treats "
                          "the call as opaque"));
  EXPECT_THAT(message("nr_plain"),
              ElementsAre("call helper@plt inside a loop goes through the PLT to a function "
                          "this binary defines itself: the exported symbol may be interposed "
                          "(semantic interposition), so the compiler neither calls it directly "
                          "nor inlines it (-fno-semantic-interposition or hidden visibility "
                          "would let it): the ABI boundary clobbers vector/mask registers "
                          "(spills, vzeroupper) and the estimate treats the call as opaque"));
}

TEST(Spills, WholeLoopOnly) {
  auto f = fixture_func("fi_loops.o", "sp_loop");
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "x86-64");
  auto found = test::with_id(test::findings_on(test::region_of(f), *cpu), "spills");
  ASSERT_EQ(brief(*f, found), (std::vector<std::string>{"spills warn @2"}));
  EXPECT_THAT(found[0].message,
              ::testing::MatchesRegex(format(
                  "loop {:#x}: 1 spill stores, 1 reloads, 0 folded reloads per iteration \\(0 in "
                  "registers, 16 B stack traffic\\); peak live gpr [0-9]+/{}, vec [0-9]+/{}, "
                  "mask [0-9]+/{}",
                  f->insns[2].address, f->gpr_avail, f->vec_avail, f->mask_avail)));
  // A region that stops before the loop's last instruction holds no whole loop.
  auto part = test::with_id(test::findings_on(test::region_of(f, 0, 6), *cpu), "spills");
  EXPECT_THAT(part, IsEmpty());
}

TEST(LoopAlign, SixtyFourByteLine) {
  auto cpu_for = [](const func& f) { return test::cpu_named(f, "x86-64"); };
  auto on = [&](const char* name, uint32_t from = 0, uint32_t to = 0) {
    auto f = fixture_func("fi_loops.o", name);
    auto cpu = cpu_for(*f);
    return test::with_id(test::findings_on(test::region_of(f, from, to), *cpu),
                            "loop-align");
  };
  EXPECT_THAT(on("la_on"), IsEmpty());    // 64 bytes from a line start
  EXPECT_THAT(on("la_long"), IsEmpty());  // 65 bytes never fit
  auto off = on("la_off");
  ASSERT_EQ(off.size(), 1u);
  auto f = fixture_func("fi_loops.o", "la_off");
  EXPECT_EQ(off[0].severity, severity::info);
  EXPECT_EQ(off[0].message,
            format("64-byte loop at {:#x} straddles a 64-byte line (starts at +1): "
                   "layout-dependent front-end cost and run-to-run variance; -falign-loops=64 "
                   "would fit one line",
                   f->loops[0].lo));
  EXPECT_EQ(f->loops[0].lo % 64, 1u);
  // Only part of the loop in the region: nothing.
  EXPECT_THAT(on("la_off", 0, uint32_t(f->insns.size() - 2)), IsEmpty());
}

// Latency-bound paths from estimates made by hand on the one loop of fd_cvt
// (0 mov, 1 cvtsi2sd, 2 addsd, 3 dec, 4 jne, 5 ret).
class LatencyBound : public ::testing::Test {
 protected:
  void SetUp() override {
    f = fixture_func("fi_deps.o", "fd_cvt");
    ASSERT_TRUE(f);
    cpu = test::cpu_named(*f, "x86-64");
    ra = test::region_of(f);
    ASSERT_EQ(ra.units.size(), 1u);
    ASSERT_TRUE(ra.units[0].loop_index);
    xmm0 = f->binary->target->regs.find_unit("zmm0");
  }

  path_estimate path(double cycles, double ports, double dispatch,
                     std::vector<uint32_t> chain = {1, 2}, limiter l = limiter::latency) {
    path_estimate p;
    p.limiter = l;
    p.ports = ports;
    p.dispatch = dispatch;
    p.recurrence.cycles = cycles;
    p.recurrence.chain.assign(chain.begin(), chain.end());
    p.recurrence.reg = xmm0;
    p.recurrence.reg_known = true;
    return p;
  }

  std::vector<finding> run(std::vector<path_estimate> paths, absl::Status status = {}) {
    cpu_result out = test::plain_result(ra, *cpu);
    out.estimates[0].status = status;
    for (path_estimate& p : paths) out.estimates[0].paths.push_back(std::move(p));
    build_findings(ra, out);
    return test::with_id(out.findings, "latency-bound");
  }

  std::shared_ptr<const func> f;
  std::unique_ptr<cpu_model> cpu;
  region_analysis ra;
  int16_t xmm0 = -1;
};

TEST_F(LatencyBound, Threshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct threshold_case {
    double cycles, ports, dispatch;
    bool raised;
  };
  for (const threshold_case& c : std::vector<threshold_case>{
           {2.0, 1.0, 1.0, true},   // reaches max(2, 1.5) exactly
           {1.9, 0.5, 0.5, false},  // below the floor of 2
           {4.5, 2.0, 3.0, true},   // 1.5 x the larger of ports and dispatch
           {4.4, 2.0, 3.0, false},
           {nan, 1.0, 1.0, false},
           {5.0, nan, 1.0, false}}) {
    EXPECT_EQ(run({path(c.cycles, c.ports, c.dispatch)}).size(), c.raised ? 1u : 0u)
        << c.cycles << " vs " << c.ports << "/" << c.dispatch;
  }
  EXPECT_THAT(run({path(9, 1, 1, {1, 2}, limiter::ports)}), IsEmpty());
  EXPECT_THAT(run({path(9, 1, 1, {})}), IsEmpty());
  EXPECT_THAT(run({path(9, 1, 1)}, absl::FailedPreconditionError("no scheduling model")),
              IsEmpty());
}

// Paths 1 and 3 share a chain, path 2 has its own: one finding for the
// group, raised at path 1, and one for path 2.
TEST_F(LatencyBound, GroupsPathsWithOneChain) {
  auto found = run({path(6, 1, 2), path(4, 1, 1, {2}), path(6, 3, 1)});
  ASSERT_EQ(found.size(), 2u);
  const uint64_t lo = f->loops[*ra.units[0].loop_index].lo;
  EXPECT_EQ(found[0].addr, f->insns[1].address);
  EXPECT_EQ(found[0].severity, severity::warn);
  EXPECT_EQ(found[0].message,
            format("loop {:#x} paths 1, 3: loop-carried chain of 6.0 cycles/iter (cvtsi2sd → "
                   "addsd via xmm0) vs 3.00 from ports and dispatch; split the chain (independent "
                   "accumulators, reassociation)",
                   lo));
  EXPECT_EQ(found[1].addr, f->insns[2].address);
  EXPECT_THAT(found[1].message,
              ::testing::StartsWith(format("loop {:#x} path 2: loop-carried chain of 4.0 "
                                           "cycles/iter (addsd via xmm0) vs 1.00",
                                           lo)));
}

TEST_F(LatencyBound, ChainTextRunsAndMemory) {
  path_estimate p = path(8, 1, 1, {1, 1, 2});
  p.recurrence.reg = -1;
  auto found = run({p});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].message, ::testing::HasSubstr("(cvtsi2sd×2 → addsd via memory)"));
}

}  // namespace
}  // namespace qelt
