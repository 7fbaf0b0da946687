// Bounds that follow from the measured forms (pf_measured.s): throughputs no
// port term shows, forms the tables key otherwise than LLVM prints them, a
// sub-register as source, the address latency of a pointer chase, and the
// forms whose throughput bounds nothing. The expected figures come from the
// shipped tables' lines named in each row.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/path_latency.h"
#include "binary/machine/bundle.h"
#include "binary/machine/cpu.h"
#include "perf_testing.h"
#include "llvm/ADT/STLExtras.h"
#include "support/loaded.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

using test::costed_function;
using test::test_cpu;

constexpr const char* fixture = "pf_measured.o";

path_estimate first_path(std::string_view function, const cpu_model& cpu) {
  return test::first_unit_path(function, cpu, fixture);
}

TEST(MeasuredBounds, Loops) {
  SKIP_WITHOUT_MEASURED_DATA();
  struct row {
    const char* cpu;
    const char* function;
    double bound;
    limiter lim;
    double ports;
    const char* busiest;
  };
  const row rows[] = {
      // vsqrtpd ymm,ymm "1 0 8.5 0 1*FP01" on ZEN3, 8.4 on ZEN4: no divider
      // cycles, so each square root holds both FP01 pipes for its throughput.
      {"znver3", "sqrt_pair", 17, limiter::ports, 17, "FPAES01"},
      {"znver4", "sqrt_pair", 16.8, limiter::ports, 16.8, "FPAES01"},
      // SKL "1 1 9 14 1*p0": the divider carries the throughput, p0 its one
      // micro-operation; nothing counts twice.
      {"skylake", "sqrt_pair", 18, limiter::ports, 18, "FPDivider"},
      // vdivps ymm,ymm,ymm "1 0 3 0 1*FP01" on ZEN4, 3.5 on ZEN3, four a pass.
      {"znver4", "div_four", 12, limiter::ports, 12, "FPAES01"},
      {"znver3", "div_four", 14, limiter::ports, 14, "FPAES01"},
      // lock add m32,r32 "7 8 18 0 4*p0156+2*p06+2*p23+1*p4": p4, its
      // narrowest term, holds the throughput of 18.
      {"skylake", "locked_add", 18, limiter::ports, 18, "Port4"},
      // ZEN3 "1 0 7.48 0 -" names no ports: LLVM's class gives the groups,
      // and the form's throughput bounds the ports on its own, named by the
      // instruction, as no unit of the measurement is known.
      {"znver3", "locked_add", 7.48, limiter::ports, 7.48, "lock add"},
      // Two of that form a pass: their throughputs add up (ZEN4: 7.4 each;
      // SKL: p4 holds 18 for each).
      {"znver3", "locked_adds", 2 * 7.48, limiter::ports, 2 * 7.48, "lock add"},
      {"znver4", "locked_adds", 2 * 7.4, limiter::ports, 2 * 7.4, "lock add"},
      {"skylake", "locked_adds", 2 * 18, limiter::ports, 2 * 18, "Port4"},
      // add [rdi], 1 twice on one counter: where the core renames memory
      // each read-modify-write keeps its operation's cycle, 2 a pass. On
      // the ports add m64,i8 "... 0.56 ..." twice on ZEN4 (LLVM's AGUs), 0.5
      // twice on ZEN5.
      {"znver4", "rmw_pair", 2, limiter::latency, 2 * double(0.56f), "AGU012"},
      {"znver5", "rmw_pair", 2, limiter::latency, 1, "add"},
      {"alderlake", "rmw_pair", 2, limiter::latency, 1, "07_08"},
      // vmovups m512,zmm "2 0 2 0 1*FP45": two stores of throughput 2.
      {"znver4", "zmm_stores", 4, limiter::ports, 4, "FP45"},
      // mov r64,i64 "1 1 0.62 0 1*p0156": 4 x 0.62 on p0156 with jne (p06),
      // which dec fuses with, (2.48 + 1) / 4; the dec chain's 1 cycle bounds.
      {"skylake", "movabs_loop", 1, limiter::latency, 0.87, "Port0156"},
      // add r8,r8 and movzx r32,r8 same_reg, 1 cycle each, carried through
      // eax; on the ports add, movzx and the fused dec and jne, 3 / 4.
      {"skylake", "movzx_chain", 2, limiter::latency, 0.75, "Port0156"},
      // jne rel8 "1 1 1.33 0 1*p06" and ret "7 2 31.52 0 1*p06+4*p23+2*p49"
      // on RKL: their throughputs are the measurement's, so only their ports
      // count (dec and jne over p0156). The return's 7 are what the measuring
      // loop's mispredictions cost; the bounds take LLVM's 3 micro-operations
      // on the measured ports, the 4 loads over p23 scaled to 4 x 3 / 7.
      {"rocketlake", "jump_only", 1, limiter::latency, 0.5, "Port06"},
      {"rocketlake", "ret_only", 6.0 / 7, limiter::ports, 6.0 / 7, "Port23"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.cpu) + " " + r.function);
    const path_estimate p = first_path(r.function, test_cpu(r.cpu));
    EXPECT_NEAR(p.bound, r.bound, 1e-6);
    EXPECT_EQ(p.limiter, r.lim);
    EXPECT_NEAR(p.ports, r.ports, 1e-6);
    EXPECT_EQ(ports_unit(p), r.busiest);
  }
}

// rep movsb is the table's repe movsb, 66 micro-operations (68 slots) of
// the measuring loop's count, which the record and the "microcoded" finding
// keep. The bounds take what every count costs, the least of that and
// LLVM's class, without latency: the loop is its dec chain, and the path
// names the rep movsb whose counts add to it.
TEST(MeasuredBounds, RepMovsbCostsWhatEveryCountCosts) {
  SKIP_WITHOUT_MEASURED_DATA();
  const cpu_model& skl = test_cpu("skylake");
  test::costed c = costed_function("rep_movsb", skl, fixture);
  ASSERT_TRUE(c.f);
  ASSERT_TRUE(c.sched[0].measured.record != nullptr);
  EXPECT_EQ(c.sched[0].uops, 66);
  EXPECT_EQ(c.sched[0].slots, 68);
  const path_estimate p = first_path("rep_movsb", skl);
  EXPECT_DOUBLE_EQ(p.bound, 1);
  EXPECT_EQ(p.limiter, limiter::latency);
  EXPECT_LT(p.ports, 1);
  EXPECT_LT(p.uops_per_iter, 66);
  EXPECT_EQ(p.per_count_excluded, std::vector<uint32_t>{0});
  // LLVM's Skylake class of rep movsb is one micro-operation without ports:
  // the pass is rep movsb, dec and jne, whose fused pair is jne's one
  // micro-operation on p06.
  EXPECT_DOUBLE_EQ(p.uops_per_iter, 3);
  EXPECT_DOUBLE_EQ(p.ports, 0.5);
  EXPECT_EQ(p.busiest_ports, "Port06");
}

// movabs rax, imm64 finds mov r64,i64 in every table.
TEST(MeasuredBounds, MovabsIsMeasuredEverywhere) {
  SKIP_WITHOUT_MEASURED_DATA();
  for (const cpu_traits& row : cpu_table()) {
    if (row.tavlo_arch.empty()) continue;
    test::costed c = costed_function("movabs_loop", test_cpu(row.name), fixture);
    ASSERT_TRUE(c.f);
    EXPECT_TRUE(c.sched[0].measured.record != nullptr) << row.name;
  }
}

TEST(MeasuredBounds, ChainNamesTheRegisterAsAccessed) {
  const cpu_model& skl = test_cpu("skylake");
  test::costed c = costed_function("movzx_chain", skl, fixture);
  ASSERT_TRUE(c.f);
  EXPECT_EQ(chain_text(*c.f, first_path("movzx_chain", skl).recurrence), "add → movzx via eax");
  // vsqrtpd ymm2, ymm3 on a CPU without AVX-512: ymm, not the unit's zmm.
  test::costed s = costed_function("sqrt_pair", test_cpu("haswell"), fixture);
  ASSERT_TRUE(s.f);
  dep_chain through_ymm;
  through_ymm.chain = {1};
  through_ymm.reg_known = true;
  through_ymm.reg = int16_t(s.f->binary->target->regs.unit_of(s.f->insns[1].inst.getOperand(0).getReg()));
  EXPECT_EQ(chain_text(*s.f, through_ymm), "vsqrtpd via ymm2");
}

// mov eax, dword ptr [rax]: its address is the value the previous load gave,
// so each pass waits for a load. mov r32,m32 gives "1a0=5" on SKL and
// "1a0=4" on the Zen tables; CLX and TGL have no latencies and keep LLVM's
// (5 on their models). Of the other Intel tables only Arrow Lake's gives 4.
TEST(MeasuredBounds, PointerChaseWaitsForEachLoad) {
  SKIP_WITHOUT_MEASURED_DATA();
  for (const cpu_traits& row : cpu_table()) {
    if (row.tavlo_arch.empty()) continue;
    SCOPED_TRACE(row.name);
    const path_estimate p = first_path("chase32", test_cpu(row.name));
    EXPECT_GE(p.latency, 4);
    EXPECT_EQ(p.limiter, limiter::latency);
    const bool four = row.vendor == cpu_vendor::amd || row.name == "arrowlake";
    EXPECT_DOUBLE_EQ(p.latency, four ? 4 : 5);
    EXPECT_DOUBLE_EQ(p.bound, p.latency);
  }
  EXPECT_EQ(first_path("chase32", test_cpu("skylake")).latency, 5);
  EXPECT_EQ(first_path("chase32", test_cpu("znver3")).latency, 4);
  EXPECT_EQ(first_path("chase32", test_cpu("tigerlake")).latency, 5);
}

// The same chase with a form that has a latency from the loaded value but
// none from the address: the address waits a load latency of the CPU's
// model (5 on Skylake), never 0.
TEST(MeasuredBounds, PointerChaseWithoutAddressLatencies) {
  SKIP_WITHOUT_MEASURED_DATA();
  ASSERT_SET_UP(const binary& bin, test::load_fixture(fixture));
  auto skl = make_cpu(*bin.target, "skylake");
  ASSERT_TRUE(skl.ok());
  ASSERT_NE((*skl)->forms, nullptr);
  // Skylake's forms, the load's given in its place.
  form_table table = *(*skl)->forms;
  ASSERT_NE(find_form(table, "mov r32,m32"), nullptr);
  form_record load = *find_form(table, "mov r32,m32");
  llvm::erase_if(load.latencies, [](const form_latency& l) {
    return l.kind == latency_kind::addr_base || l.kind == latency_kind::addr_index;
  });
  ASSERT_EQ(load.latencies.size(), 1u);  // 1m0<=2
  table.given.emplace("mov r32,m32", std::move(load));
  (*skl)->forms = &table;
  const path_estimate p = first_path("chase32", **skl);
  EXPECT_EQ(p.latency, 5);
  EXPECT_EQ(p.limiter, limiter::latency);
}

}  // namespace
}  // namespace qelt
