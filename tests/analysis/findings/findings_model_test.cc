// Findings from the real cost model: costs and estimates made as the
// per-CPU phases make them, then the loop-level and scalar checks on them.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/findings/findings.h"
#include "analysis/perf/port_model.h"
#include "core/fmt.h"
#include "support/findings_testing.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

using test::fixture_func;

// The result of the function's region on the CPU, costed and estimated.
cpu_result modelled(const region_analysis& ra, const cpu_model& cpu) {
  cpu_result out;
  out.cpu = &cpu;
  out.sched = build_sched_infos(*ra.func, cpu);
  const port_model pm = make_port_model(cpu);
  for (const unit& u : ra.units) out.estimates.push_back(estimate(*ra.func, u, cpu, pm, out.sched));
  build_findings(ra, out);
  return out;
}

std::vector<finding> modelled_findings(const char* name, const char* cpu_name, const char* id) {
  auto f = fixture_func("fi_model.o", name);
  auto cpu = test::cpu_named(*f, cpu_name);
  region_analysis ra = test::region_of(f);
  return test::with_id(modelled(ra, *cpu).findings, id);
}

TEST(ModelledFindings, ReductionIsLatencyBound) {
  auto f = fixture_func("fi_model.o", "lb_sum");
  ASSERT_TRUE(f);
  auto found = modelled_findings("lb_sum", "skylake", "latency-bound");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].addr, f->insns[1].address);
  EXPECT_THAT(found[0].message,
              ::testing::MatchesRegex(format(
                  "loop {:#x} path 1: loop-carried chain of [0-9.]+ cycles/iter \\(addsd via "
                  "xmm0\\) vs [0-9.]+ from ports and dispatch; split the chain .*",
                  f->loops[0].lo)));
  EXPECT_TRUE(modelled_findings("lb_independent", "skylake", "latency-bound").empty());
}

// A chain that carries what the next iteration must wait for, whatever the
// code's order: the loop is latency-bound all the same, and the finding says
// why splitting does not help.
TEST(ModelledFindings, ChainsThatDoNotSplit) {
  struct chain_case {
    const char* func;
    const char* cpu;  // where the chain bounds the loop
    const char* advice;
  };
  const chain_case cases[] = {
      {"lb_chase", "skylake",
       "a load's address comes from the chain itself (a pointer chase, a table walk), which no "
       "reassociation splits"},
      {"lb_carry", "skylake",
       "a carry chain: each add or subtract with carry takes the carry of the one before, "
       "which no reassociation splits"},
      {"lb_divide", "alderlake",
       "each division's dividend comes from the division before, which no reassociation "
       "splits"},
  };
  for (const auto& [name, cpu, advice] : cases) {
    const auto found = modelled_findings(name, cpu, "latency-bound");
    ASSERT_EQ(found.size(), 1u) << name;
    EXPECT_THAT(found[0].message, ::testing::EndsWith(std::string("dispatch; ") + advice)) << name;
  }
}

// Every instruction of these loops has costs on the CPUs of the table that
// have a scheduling model: no "no-sched-data".
TEST(ModelledFindings, CostsFoundForPlainCode) {
  for (const char* cpu : {"skylake", "znver4", "alderlake"})
    EXPECT_TRUE(modelled_findings("lb_sum", cpu, "no-sched-data").empty()) << cpu;
}

// rep movsb is found in the table as repe movsb: 68 slots, not LLVM's 3
// micro-operations.
TEST(ModelledFindings, RepMovsbIsMicrocoded) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto found = modelled_findings("mc_rep_movsb", "skylake", "microcoded");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].severity, severity::warn);
  EXPECT_EQ(found[0].message, "rep movsb: 68 uops on skylake (microcode-sequenced) inside a loop");
}

// fxch is one or two micro-operations on every core; LLVM's Intel models
// give it a placeholder of 15 and latency 17, which is no cost. The core
// renames the two stack entries: it costs what an eliminated register move
// does, one micro-operation without latency or ports, and is neither
// "microcoded" nor short of scheduling data. Where a model has only a
// placeholder (fsin), "no-sched-data" says that it counts as one
// micro-operation.
TEST(ModelledFindings, PlaceholderCostsAreNoMicrocode) {
  for (const cpu_traits& row : cpu_table()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(modelled_findings("mc_fxch", std::string(row.name).c_str(), "microcoded").empty());
    EXPECT_TRUE(
        modelled_findings("mc_fxch", std::string(row.name).c_str(), "no-sched-data").empty());
  }
  // LLVM's models alone.
  auto on_llvm = [](const char* name) {
    auto f = fixture_func("fi_model.o", name);
    EXPECT_TRUE(f);
    auto cpu = test::cpu_named(*f, "skylake");
    cpu->forms = nullptr;
    region_analysis ra = test::region_of(f);
    return modelled(ra, *cpu);
  };
  const cpu_result fxch = on_llvm("mc_fxch");
  EXPECT_FALSE(fxch.sched[0].placeholder);
  EXPECT_EQ(fxch.sched[0].uops, 1);
  EXPECT_EQ(fxch.sched[0].latency, 0);
  EXPECT_TRUE(test::with_id(fxch.findings, "no-sched-data").empty());
  const cpu_result fsin = on_llvm("mc_fsin");
  ASSERT_TRUE(fsin.sched[0].placeholder);
  EXPECT_EQ(fsin.sched[0].uops, 1);
  EXPECT_EQ(fsin.sched[0].latency, 0);
  EXPECT_THAT(test::messages(test::with_id(fsin.findings, "no-sched-data")),
              ::testing::ElementsAre("fsin: no scheduling data on skylake (LLVM's model has only "
                                     "a placeholder); one uop in the bounds, without latency or "
                                     "ports"));
  EXPECT_TRUE(test::with_id(fsin.findings, "microcoded").empty());
}

struct modelled_case {
  const char* func;
  const char* cpu;
  const char* id;
  std::vector<std::string> expected;  // brief() of the findings with that id
};

// Findings that hold only where the CPU's own costs say so.
TEST(ModelledFindings, WhereTheCostsSaySo) {
  SKIP_WITHOUT_MEASURED_DATA();
  const modelled_case cases[] = {
      // lea rdx, [rsi + rcx - 0x1]: 3 cycles on Skylake, 1 on Alder Lake,
      // where splitting it would gain nothing.
      {"sl_lea", "skylake", "slow-lea", {"slow-lea info @1"}},
      {"sl_lea", "alderlake", "slow-lea", {}},
      // call qword ptr [rax + 0x10]: 4 ops on Zen 4, load and store among them,
      // so 2 macro-ops, which the decoders issue; endbr64 costs what a no-op
      // costs, not LLVM's catch-all entry of 100 ops.
      {"mc_icall", "znver4", "microcoded", {}},
      {"mc_icall", "skylake", "microcoded", {}},
      // 36 ops for rep movsb's store make at least 35 macro-ops.
      {"mc_rep_movsb", "znver4", "microcoded", {"microcoded warn @0"}},
      {"mc_lock", "skylake", "microcoded", {"microcoded warn @0", "microcoded warn @1"}},
      // adc byte ptr [rdi + rdx + 8], r9b: 5 slots on Skylake because its
      // indexed micro-fused form is un-laminated, from 4 decoded micro-ops;
      // no microcode, nor in the plain form's 4 slots.
      {"mc_adc", "skylake", "microcoded", {}},
      // call qword ptr [rdi]: 6 ops on Zen 5 from cost classes alone, where
      // LLVM's model gives one and Zen 4 measured 4 ops (2 macro-ops): no
      // finding. shld: 4 ops in both of Zen 5's models, which agree.
      {"mc_call", "znver5", "microcoded", {}},
      {"mc_call", "znver4", "microcoded", {}},
      {"mc_shld", "znver5", "microcoded", {"microcoded warn @0"}},
      // div r64: 36 slots on Skylake from the microcode sequencer; 5 on
      // Alder Lake, which Golden Cove's decoders deliver themselves.
      {"mc_div", "skylake", "microcoded", {"microcoded warn @2"}},
      {"mc_div", "alderlake", "microcoded", {}},
  };
  for (const modelled_case& c : cases) {
    auto f = fixture_func("fi_model.o", c.func);
    ASSERT_TRUE(f);
    auto cpu = test::cpu_named(*f, c.cpu);
    region_analysis ra = test::region_of(f);
    EXPECT_EQ(test::brief(*f, modelled(ra, *cpu).findings, {c.id}), c.expected)
        << c.func << " on " << c.cpu;
  }
}

// The messages name the whole instruction, prefix and all, and the latency
// the costs give.
TEST(ModelledFindings, MessagesOfCostedFindings) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto lea = modelled_findings("sl_lea", "skylake", "slow-lea");
  EXPECT_THAT(test::messages(lea),
              ::testing::ElementsAre(
                  "3-component LEA has 3-cycle latency on skylake (LLVM: slow-3ops-lea)"));
  auto lock = modelled_findings("mc_lock", "skylake", "microcoded");
  ASSERT_EQ(lock.size(), 2u);
  EXPECT_THAT(lock[0].message, ::testing::StartsWith("lock add: "));
  EXPECT_THAT(lock[1].message, ::testing::StartsWith("lock cmpxchg16b: "));
  // A count that no measurement gave says so.
  EXPECT_THAT(test::messages(modelled_findings("mc_shld", "znver5", "microcoded")),
              ::testing::ElementsAre(
                  "shld: 4 uops, at least 4 macro-ops on znver5 (microcode-sequenced) inside a "
                  "loop (not measured: micro-operations from the vendor model's cost classes)"));
  EXPECT_THAT(test::messages(modelled_findings("mc_div", "skylake", "microcoded")),
              ::testing::ElementsAre(
                  "div: 36 uops on skylake (microcode-sequenced) inside a loop"));
  auto rep = modelled_findings("mc_rep_movsb", "znver4", "microcoded");
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_THAT(rep[0].message, ::testing::MatchesRegex(
                                  "rep movsb: [0-9]+ uops, at least [0-9]+ macro-ops on znver4 "
                                  "\\(microcode-sequenced\\) inside a loop"));
}

// A value carried through a stack slot: Alder Lake renames the memory
// dependency, so its chain is shorter than Skylake's, through the same three
// instructions. LLVM's models alone, so that the figures are theirs.
TEST(ModelledFindings, MemoryRenamingShortensTheChain) {
  auto chain_of = [](const char* cpu_name) {
    auto f = fixture_func("fi_model.o", "lb_memory");
    auto cpu = test::cpu_named(*f, cpu_name);
    cpu->forms = nullptr;
    region_analysis ra = test::region_of(f);
    cpu_result r = modelled(ra, *cpu);
    EXPECT_EQ(r.estimates.size(), 1u);
    const auto bound = test::with_id(r.findings, "latency-bound");
    EXPECT_EQ(bound.size(), 1u) << cpu_name;
    if (!bound.empty())
      EXPECT_THAT(bound[0].message, ::testing::HasSubstr("(mov → add → mov via memory)"))
          << cpu_name;
    return r.estimates.empty() || r.estimates[0].paths.empty()
               ? 0.0
               : r.estimates[0].paths[0].recurrence.cycles;
  };
  const double skl = chain_of("skylake");
  const double adl = chain_of("alderlake");
  EXPECT_GT(skl, adl);
  EXPECT_GE(adl, 2.0);
  // Skylake: the load's 5 cycles, the add's and the store's one each; Alder
  // Lake hands the stored value to the reload, leaving the add and the store.
  EXPECT_DOUBLE_EQ(skl, 5 + 1 + 1);
  EXPECT_DOUBLE_EQ(adl, 1 + 1);
}

}  // namespace
}  // namespace qelt
