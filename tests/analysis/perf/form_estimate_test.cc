// The measured tables reach the unit estimate: a divider-bound loop whose
// bound differs between LLVM's model and the measured forms.
#include <gtest/gtest.h>

#include <numeric>

#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/port_model.h"
#include "analysis/units.h"
#include "binary/machine/cpu.h"
#include "support/loaded.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

struct loop_estimate {
  path_estimate path;
  std::vector<sched_info> sched;
};

loop_estimate estimate_div_loop(const cpu_model& cpu) {
  const binary* bin = test::load_fixture("perf_form_lookups.o");
  if (!bin) return {};
  auto f = test::analysed(*bin, "div_loop");
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  std::vector<uint32_t> all(f->insns.size());
  std::iota(all.begin(), all.end(), 0u);
  const std::vector<unit> units = make_units(*f, all, {});
  EXPECT_EQ(units.size(), 1u);
  loop_estimate out;
  out.sched = build_sched_infos(*f, cpu);
  const unit_estimate ue = estimate(*f, units[0], cpu, make_port_model(cpu), out.sched);
  EXPECT_TRUE(ue.status.ok()) << ue.status;
  EXPECT_EQ(ue.paths.size(), 1u);
  if (!ue.paths.empty()) out.path = ue.paths[0];
  return out;
}

TEST(MeasuredEstimate, DividerBoundLoopOnSkylake) {
  SKIP_WITHOUT_MEASURED_DATA();
  ASSERT_SET_UP(const binary& bin, test::load_fixture("perf_form_lookups.o"));
  auto measured = make_cpu(*bin.target, "skylake");
  auto llvm_only = make_cpu(*bin.target, "skylake");
  ASSERT_TRUE(measured.ok() && llvm_only.ok());
  ASSERT_NE((*measured)->forms, nullptr);
  (*llvm_only)->forms = nullptr;

  const loop_estimate m = estimate_div_loop(**measured);
  const loop_estimate l = estimate_div_loop(**llvm_only);
  ASSERT_EQ(m.sched.size(), l.sched.size());
  // div ecx is the loop's third instruction.
  ASSERT_TRUE(m.sched[2].measured.record != nullptr);
  EXPECT_FALSE(l.sched[2].measured.record != nullptr);
  // LLVM: 32 micro-operations, 8 cycles reciprocal throughput; the loop is
  // bound by its integer ports, 35 micro-operations on four (dec fuses with
  // jne and adds none).
  EXPECT_EQ(l.sched[2].uops, 32);
  EXPECT_DOUBLE_EQ(l.path.bound, 8.75);
  EXPECT_EQ(l.path.limiter, limiter::ports);
  EXPECT_EQ(l.path.busiest_ports, "Port0156");
  EXPECT_EQ(l.path.floor_form, "");
  // Measured: 10 micro-operations, throughput 6 and a latency of 26 from
  // its register inputs; the divider now bounds the loop at 6 cycles.
  EXPECT_EQ(m.sched[2].uops, 10);
  EXPECT_EQ(m.sched[2].latency, 26);
  EXPECT_FLOAT_EQ(m.sched[2].rthroughput, 6);
  EXPECT_DOUBLE_EQ(m.path.bound, 6);
  EXPECT_EQ(m.path.limiter, limiter::ports);
  EXPECT_EQ(m.path.busiest_ports, "Divider");
  EXPECT_EQ(m.path.floor_form, "");
  EXPECT_DOUBLE_EQ(m.path.uops_per_iter, 15);
}

}  // namespace
}  // namespace qelt
