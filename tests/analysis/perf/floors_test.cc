// Bounds that real cores run below unless the model's placeholders and
// borrowed units are kept out of them (pf_floors.s): a Zen 5 core costed with
// LLVM's Zen 4 ports, memory renaming on AMD, an exchange chain, a CET
// landing pad and a return measured in a loop that mispredicts it.
#include <gtest/gtest.h>

#include <string>

#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/path_latency.h"
#include "binary/machine/cpu.h"
#include "perf_testing.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

using test::costed_function;
using test::test_cpu;

constexpr const char* floors_fixture = "pf_floors.o";

path_estimate floor_path(std::string_view function, const cpu_model& cpu) {
  return test::first_unit_path(function, cpu, floors_fixture);
}

// The ZEN5 table gives throughputs and no ports, so the ports are those of
// LLVM's Zen 4 model; a form never needs more of them than its measured
// throughput. The bound before each in brackets.
TEST(Floors, Zen5LoopsStayBelowTheCore) {
  SKIP_WITHOUT_MEASURED_DATA();
  struct row {
    const char* function;
    double most;  // the core's cycles per iteration
    double bound;
    limiter lim;
  };
  const row rows[] = {
      // [8.00 on the one multiplier]; now imul's latency of 3 on rax.
      {"imul_eight", 3.0, 3, limiter::latency},
      // [4.00 on the one store unit]; now mov m64,r64's 0.5 four times.
      {"stores_four", 2.0, 2, limiter::ports},
      {"store_load", 1.0, 1, limiter::latency},  // the counter
      // [4.00, movabs held an ALU 4 cycles]; now mov r64,i64's 0.33 four
      // times.
      {"movabs_four", 2.0, 4 * double(0.33f), limiter::ports},
      {"stack_reload", 1.0, 1, limiter::latency},  // [5.00: store and load latency]
  };
  const cpu_model& zen5 = test_cpu("znver5");
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    const path_estimate p = floor_path(r.function, zen5);
    EXPECT_LE(p.bound, r.most + 1e-9);
    EXPECT_GT(p.bound, 0);
    EXPECT_DOUBLE_EQ(p.bound, r.bound);
    EXPECT_EQ(p.limiter, r.lim);
  }
  // Every ZEN5 form takes its ports from LLVM's class.
  test::costed c = costed_function("imul_eight", zen5, floors_fixture);
  ASSERT_TRUE(c.f);
  ASSERT_TRUE(c.sched[0].measured);
  EXPECT_TRUE(c.sched[0].llvm_ports);
  // Skylake's table names the ports: the multiplier is p1, one a cycle.
  EXPECT_DOUBLE_EQ(floor_path("imul_eight", test_cpu("skylake")).ports, 8);
}

// A store and a reload of the same stack slot: Zen 2 to 5 rename the
// reload onto the stored register, Zen 1 does not. ZEN2's store (TP 1, no
// ports) holds some unit a cycle, which the measurement does not name: it
// is not charged to the AGUs that the reload shares.
TEST(Floors, AmdRenamesAStoreAndItsReload) {
  for (const char* name : {"znver2", "znver3", "znver4", "znver5"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(test_cpu(name).traits->memory_renaming);
    const path_estimate p = floor_path("stack_reload", test_cpu(name));
    EXPECT_LE(p.latency, 1);
    EXPECT_LE(p.bound, 1 + 1e-9);
    // The counter's one cycle bounds the loop; the slot's chain is below it.
    EXPECT_DOUBLE_EQ(p.latency, 1);
    EXPECT_DOUBLE_EQ(p.bound, 1);
    EXPECT_EQ(p.limiter, limiter::latency);
  }
  EXPECT_FALSE(test_cpu("znver1").traits->memory_renaming);
  EXPECT_GE(floor_path("stack_reload", test_cpu("znver1")).latency, 4);
  // Zen 1: the reload waits for the store, 1 cycle, and its own load, 4.
  EXPECT_DOUBLE_EQ(floor_path("stack_reload", test_cpu("znver1")).latency, 5);
}

// xchg rax, rdx: rax takes rdx's value and rdx rax's, and neither output
// depends on its own register. In xchg_twice rax keeps its four adds and rdx
// its one.
TEST(Floors, ExchangeOutputsDependOnTheOtherOperand) {
  struct row {
    const char* cpu;
    double twice;  // 4 adds and two exchanges (latency 0 on ZEN5, LLVM's 2)
  };
  for (const row& r : {row{"znver5", 4}, row{"x86-64", 8}}) {
    SCOPED_TRACE(r.cpu);
    const cpu_model& cpu = test_cpu(r.cpu);
    test::costed c = costed_function("xchg_twice", cpu, floors_fixture);
    ASSERT_TRUE(c.f);
    const path_estimate twice = floor_path("xchg_twice", cpu);
    EXPECT_DOUBLE_EQ(twice.recurrence.cycles, r.twice);
    EXPECT_EQ(twice.recurrence.iterations, 1);
    EXPECT_EQ(chain_text(*c.f, twice.recurrence), "add×4 → xchg×2 via rax");
  }
}

// Values that come back to their register only through others. In
// xchg_chain the four adds on rax reach rax again after two iterations: 2
// cycles an iteration where the exchange costs nothing (ZEN5, the core's
// 2.00), half xchg_twice's one-iteration chain, which has the same edges. In
// rotate_three a value rotates through four registers and meets its two
// multiplies every third iteration, above the counter's one cycle. Each
// chain starts at the first instruction that reads the value.
TEST(Floors, RecurrencesOverSeveralIterations) {
  struct row {
    const char* function;
    const char* cpu;
    double cycles;
    int iterations;
    const char* text;
  };
  const row rows[] = {
      {"xchg_chain", "znver5", 4.0 / 2, 2, "add×4 → xchg×2 via rax over 2 iterations"},
      {"xchg_chain", "x86-64", 8.0 / 2, 2, "add×4 → xchg×2 via rax over 2 iterations"},
      // (2 imul + 4 mov) / 3; moves are eliminated on ZEN5.
      {"rotate_three", "znver5", 6.0 / 3, 3, "imul×2 → mov×4 via rax over 3 iterations"},
      {"rotate_three", "x86-64", 10.0 / 3, 3, "imul×2 → mov×4 via rax over 3 iterations"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.function) + " " + r.cpu);
    const cpu_model& cpu = test_cpu(r.cpu);
    test::costed c = costed_function(r.function, cpu, floors_fixture);
    ASSERT_TRUE(c.f);
    const path_estimate p = floor_path(r.function, cpu);
    EXPECT_DOUBLE_EQ(p.latency, r.cycles);
    EXPECT_EQ(p.recurrence.iterations, r.iterations);
    EXPECT_EQ(chain_text(*c.f, p.recurrence), r.text);
    ASSERT_FALSE(p.recurrence.chain.empty());
    EXPECT_EQ(p.recurrence.chain.front(), 0u);
  }
  EXPECT_DOUBLE_EQ(floor_path("xchg_chain", test_cpu("znver5")).bound, 2);
}

// b' = b·c − a, a' = b through rdx: over two iterations b meets both moves
// to and from rdx, which the Zen 4 and Zen 5 tables time only as a round
// trip, giving each move its whole cycles (6 and 7) as an upper bound.
// Charged twice they would outrun the one-iteration chain (ZEN4: 6 + 6 + 3
// over 2 = 7.5 against 6); counted as nothing they leave it standing.
TEST(Floors, RoundTripIsNotChargedTwice) {
  SKIP_WITHOUT_MEASURED_DATA();
  struct row {
    const char* cpu;
    double chain;  // mulsd + subsd
  };
  for (const row& r : {row{"znver4", 3 + 3}, row{"znver5", 3 + 2}}) {
    SCOPED_TRACE(r.cpu);
    const cpu_model& cpu = test_cpu(r.cpu);
    test::costed c = costed_function("round_trip", cpu, floors_fixture);
    ASSERT_TRUE(c.f);
    ASSERT_TRUE(c.sched[0].measured);
    const path_estimate p = floor_path("round_trip", cpu);
    EXPECT_DOUBLE_EQ(p.recurrence.cycles, r.chain);
    EXPECT_EQ(p.recurrence.iterations, 1);
    EXPECT_EQ(chain_text(*c.f, p.recurrence), "movapd → mulsd → subsd → movapd via xmm0");
  }
}

// endbr64; lea; add; ret: the landing pad costs what a no-op costs on every
// CPU (LLVM's Zen models give it 100 micro-operations and 25 cycles of an
// ALU), the return the least of its measurement and LLVM's class.
TEST(Floors, LeafWithLandingPad) {
  for (const cpu_traits& row : cpu_table()) {
    SCOPED_TRACE(row.name);
    const cpu_model& cpu = test_cpu(row.name);
    const path_estimate p = floor_path("cet_leaf", cpu);
    EXPECT_LE(p.bound, 2.5);
    // lea → add, one cycle each, on every CPU.
    EXPECT_DOUBLE_EQ(p.bound, 2);
    EXPECT_DOUBLE_EQ(p.latency, 2);
    EXPECT_EQ(p.limiter, limiter::latency);
    test::costed c = costed_function("cet_leaf", cpu, floors_fixture);
    ASSERT_TRUE(c.f);
    EXPECT_TRUE(c.sched[0].valid);
    EXPECT_LE(c.sched[0].uops, 1);
    EXPECT_EQ(c.sched[0].uops, 1);  // no table measured it; every model issues one
    EXPECT_EQ(c.sched[0].latency, 0);
    EXPECT_FALSE(c.sched[0].placeholder);
  }
}

// Haswell's table measured ret at 20 micro-operations and 28.9 cycles, in a
// loop that mispredicts it every time: the listing keeps that, the bounds
// take LLVM's 3.
TEST(Floors, ReturnIsNotItsMispredictedMeasurement) {
  SKIP_WITHOUT_MEASURED_DATA();
  const cpu_model& hsw = test_cpu("haswell");
  test::costed c = costed_function("cet_leaf", hsw, floors_fixture);
  ASSERT_TRUE(c.f);
  ASSERT_TRUE(c.sched[3].measured);
  EXPECT_EQ(c.sched[3].uops, 20);
  const path_estimate p = floor_path("cet_leaf", hsw);
  EXPECT_LE(p.uops_per_iter, 1 + 1 + 1 + 3);
  EXPECT_LE(p.ports, 1.5);
  // ret "20 2 28.91 0 6*p06+6*p15+2*p23+2*p237+3*p4": its 2 fused-domain
  // slots beside endbr64, lea and add; on the ports its 19 measured
  // micro-operations scaled to LLVM's 3, which puts 18/19 on p15, and lea's
  // one there too.
  EXPECT_DOUBLE_EQ(p.uops_per_iter, 1 + 1 + 1 + 2);
  EXPECT_DOUBLE_EQ(p.ports, (1 + 18.0 / 19) / 2);
  EXPECT_EQ(p.busiest_ports, "Port15");
}

// div r64: the CLX table measured no divider, so the chain's bound is
// LLVM's one latency, above the core's fast cases, and the path names it;
// Skylake's table measured it, and Zen 5 takes Zen 4's measured throughput
// for the latency its own table lacks.
TEST(Floors, DivisionWithoutMeasurementIsNamed) {
  SKIP_WITHOUT_MEASURED_DATA();
  for (const char* name : {"cascadelake", "x86-64"}) {
    SCOPED_TRACE(name);
    const path_estimate p = floor_path("div_chain", test_cpu(name));
    EXPECT_EQ(p.limiter, limiter::latency);
    EXPECT_EQ(p.llvm_data_dependent, std::vector<uint32_t>{1});
  }
  for (const char* name : {"skylake", "znver5"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(floor_path("div_chain", test_cpu(name)).llvm_data_dependent.empty());
  }
}

}  // namespace
}  // namespace qelt
