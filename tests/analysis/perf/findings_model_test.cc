// Findings from the real cost model: costs and estimates made as the
// per-CPU phases make them, then the loop-level and scalar checks on them.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/findings.h"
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
  EXPECT_THAT(found[0].message, ::testing::HasSubstr(": 68 uops on skylake (microcode-sequenced)"));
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
}

}  // namespace
}  // namespace qelt
