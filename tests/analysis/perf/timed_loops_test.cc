// Loops timed on a Zen 5 core (pf_timed.s): their znver5 bounds stay at or
// below the core's cycles per iteration, where the CPU borrows Zen 4's
// model and measurements (dividers, LEA forms its table lacks, units its
// table names no ports for, 512-bit forms), and where it renames a stored
// value; the other rows keep their bounds.
#include <gtest/gtest.h>

#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "binary/machine/cpu.h"
#include "perf_testing.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

using test::costed_function;
using test::test_cpu;

constexpr const char* timed_fixture = "pf_timed.o";

path_estimate timed_path(std::string_view function, std::string_view cpu) {
  return test::first_unit_path(function, test_cpu(cpu), timed_fixture);
}

// Each loop's cycles per iteration on the core and its bound per CPU. The
// Zen 5 bound is the least of what is known: its own measurements, Zen 4's
// measured divider throughputs (the core's with small operands: 4, 4, 6
// and 7 cycles for 8 to 64 bits) and latencies of LEA forms, never LLVM's
// Zen 4 units summed over forms. The Zen 4 bounds of the two counters kept
// in memory are one cycle lower than before, as the renamed reload costs
// nothing; every other figure of the three other rows is as it was.
TEST(TimedLoops, Zen5BoundsStayBelowTheCore) {
  SKIP_WITHOUT_MEASURED_DATA();
  struct row {
    const char* function;
    double core;  // Zen 5, cycles per iteration
    double znver5, skylake, znver4, sapphirerapids;
  };
  const row rows[] = {
      {"div64", 7.0, 7, 21.04f, 7, 3},  // [znver5 18: LLVM's divider]
      {"div32", 6.0, 6, 6, 6, 3},      // [12]
      {"idiv64", 7.0, 7, 24.38f, 7, 3},  // [18]
      {"div64_chain", 11.0, 8, 33, 19, 19},  // [19: LLVM's latency 18]
      {"sqrtss_chain", 28.4, 10, 24, 30, 24},  // [30]
      {"sqrtsd_chain", 40.7, 18, 26, 42, 36},  // [42]
      {"divss_chain", 20.3, 6, 22, 22, 22},    // [22]
      {"copy_xmm", 1.0, 1, 2, 3, 1},  // [2: loads and stores on FP45]
      {"copy_ymm", 1.0, 1, 2, 3, 1},  // [2]
      {"copy_gpr", 1.0, 1, 2, 1.3266666928927104, 1},  // [1.17: LSU]
      {"push_pop", 1.0, 1, 2, 1.3266666928927104, 1},  // [1.17]
      {"loads_lea", 1.0, 1, 1.5, 1.7400000393390656, 3},  // [1.75: AGU012]
      {"stores_two", 1.0, 1, 2, 1, 1},
      {"loads_four", 1.0, 1, 2, 4 * double(0.33f), 4.0 / 3},
      {"lea_pair_chain", 2.0, 2, 2, 2, 2},        // [4: LLVM's latency 2]
      {"lea3_chain", 2.0, 2, 3, 2, 1},
      {"decimal_chain", 2.0, 2, 4, 2, 2},         // [4]
      {"lea_scaled4_chain", 4.0, 4, 4, 4, 4},     // [8]
      {"rmw_rename", 1.0, 1, 7, 1, 2},            // [2: the hop cost a cycle]
      {"times3_rename", 1.0, 1, 7, 1, 2},         // [3]
      {"add_mem", 1.0, 1, 4, 1, 1},
      {"vmulpd_zmm8", 4.0, 1.125, 1, 8, 4},  // [8: Zen 4's two halves]
      {"fma_chain", 4.0, 4, 4, 4, 4},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    const double znver5 = timed_path(r.function, "znver5").bound;
    EXPECT_DOUBLE_EQ(znver5, r.znver5);
    EXPECT_LE(znver5, r.core);
    EXPECT_DOUBLE_EQ(timed_path(r.function, "skylake").bound, r.skylake);
    EXPECT_DOUBLE_EQ(timed_path(r.function, "znver4").bound, r.znver4);
    EXPECT_DOUBLE_EQ(timed_path(r.function, "sapphirerapids").bound, r.sapphirerapids);
  }
}

// Zen 5 takes Zen 4's row for the LEA forms its table lacks, and says so;
// the Zen 4 row of a 512-bit multiply (two halves) is not taken, nor does
// LLVM's class of it put anything on the ports.
TEST(TimedLoops, Zen5BorrowsZen4Rows) {
  SKIP_WITHOUT_MEASURED_DATA();
  const cpu_model& zen5 = test_cpu("znver5");
  ASSERT_NE(zen5.borrows_from, nullptr);
  EXPECT_EQ(zen5.borrows_from->name, "znver4");
  EXPECT_EQ(zen5.borrowed_forms, test_cpu("znver4").forms);
  test::costed lea = costed_function("lea_pair_chain", zen5, timed_fixture);
  ASSERT_TRUE(lea.f);
  ASSERT_TRUE(lea.sched[0].measured);
  EXPECT_TRUE(lea.sched[0].borrowed);
  EXPECT_EQ(lea.sched[0].uops, 1);  // LLVM's class: 2
  EXPECT_EQ(lea.sched[0].latency, 1);
  // The decrement is Zen 5's own.
  EXPECT_FALSE(lea.sched[2].borrowed);

  test::costed zmm = costed_function("vmulpd_zmm8", zen5, timed_fixture);
  ASSERT_TRUE(zmm.f);
  EXPECT_FALSE(zmm.sched[0].measured);
  EXPECT_TRUE(zmm.sched[0].valid);
  const path_estimate p = timed_path("vmulpd_zmm8", "znver5");
  EXPECT_EQ(p.limiter, limiter::dispatch);
  EXPECT_DOUBLE_EQ(p.ports, 0.2f);  // the decrement's own throughput

  for (const char* name : {"znver4", "cascadelake", "raptorlake", "graniterapids", "skylake"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test_cpu(name).borrows_from, nullptr);
    EXPECT_EQ(test_cpu(name).borrowed_forms, nullptr);
  }
}

// A division's ports: Zen 4's measured divider throughput, named with the
// table it comes from; its latency on a chain is that throughput, no longer
// LLVM's single figure.
TEST(TimedLoops, Zen5DividerFigures) {
  SKIP_WITHOUT_MEASURED_DATA();
  const path_estimate div = timed_path("div64", "znver5");
  EXPECT_EQ(div.limiter, limiter::ports);
  EXPECT_DOUBLE_EQ(div.ports, 7);
  EXPECT_EQ(div.floor_form, "div per ZEN4");
  EXPECT_TRUE(div.llvm_data_dependent.empty());

  test::costed chain = costed_function("div64_chain", test_cpu("znver5"), timed_fixture);
  ASSERT_TRUE(chain.f);
  EXPECT_TRUE(chain.sched[1].throughput_latency);
  EXPECT_EQ(chain.sched[1].latency, 7);  // LLVM's 18
  const path_estimate p = timed_path("div64_chain", "znver5");
  EXPECT_DOUBLE_EQ(p.recurrence.cycles, 7 + 1);
  EXPECT_TRUE(p.llvm_data_dependent.empty());
  // Zen 4's own model keeps LLVM's latency, and says so.
  EXPECT_EQ(timed_path("div64_chain", "znver4").llvm_data_dependent, std::vector<uint32_t>{1});

  // The square root's Zen 4 row gives its latency only as an upper bound
  // (15) and no divider cycles: its throughput stands in for the latency,
  // and puts nothing on the ports.
  test::costed root = costed_function("sqrtss_chain", test_cpu("znver5"), timed_fixture);
  ASSERT_TRUE(root.f);
  EXPECT_TRUE(root.sched[0].borrowed);
  EXPECT_EQ(root.sched[0].latency, 5);
  EXPECT_DOUBLE_EQ(timed_path("sqrtss_chain", "znver5").ports, 0.2f);
}

// A counter kept in memory, loaded, incremented and stored: on the AMD rows
// that rename memory the reload of the stored register costs nothing, on
// the Intel ones a cycle, and without renaming the load's latency.
TEST(TimedLoops, RenamedHopCostsNothingOnAmd) {
  struct row {
    const char* cpu;
    double latency;
  };
  for (const row& r : {row{"znver2", 1}, row{"znver3", 1}, row{"znver4", 1}, row{"znver5", 1},
                       row{"alderlake", 2}, row{"sapphirerapids", 2}, row{"znver1", 6},
                       row{"skylake", 7}}) {
    SCOPED_TRACE(r.cpu);
    EXPECT_DOUBLE_EQ(timed_path("rmw_rename", r.cpu).latency, r.latency);
  }
  // The read-modify-write is its add alone everywhere renaming applies.
  for (const char* name : {"znver4", "znver5", "alderlake"}) {
    SCOPED_TRACE(name);
    EXPECT_DOUBLE_EQ(timed_path("add_mem", name).latency, 1);
  }
}

}  // namespace
}  // namespace qelt
