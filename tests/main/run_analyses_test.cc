#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/perf/path_latency.h"
#include "binary/binary.h"
#include "binary/cpu.h"
#include "core/fmt.h"
#include "main/builds.h"
#include "main/run_analyses.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::load_fixture;

// Every field the phases write, as text.
std::string describe(const std::vector<region_analysis>& build) {
  std::string out;
  for (const region_analysis& ra : build) {
    out += ra.name + "\n";
    for (const cpu_result& r : ra.cpus) {
      out += r.cpu->name + "\n";
      for (const sched_info& s : r.sched)
        out += qelt::format(" {} {} {} {} {} {} {}\n", s.rthroughput, s.sched_class,
                            s.write_resource, s.uops, s.latency, s.slots, s.valid);
      for (const unit_estimate& e : r.estimates) {
        out += e.status.ToString() + "\n";
        for (const path_estimate& p : e.paths) {
          out += qelt::format(" {} {} {} {} {} {} {} {}\n", p.bound, p.latency, p.ports,
                              p.dispatch, p.ports_unit, limiter_name(p.limiter), p.uops_per_iter,
                              p.fused_per_iter);
          for (const port_load& l : p.port_loads) out += qelt::format("  {}={}", l.unit, l.load);
          for (double b : p.busiest_uops) out += qelt::format(" {}", b);
          out += "\n  " + chain_text(*ra.func, p.recurrence) + " | " +
                 chain_text(*ra.func, p.critical_path) + "\n";
          for (const dep& d : p.deps)
            out += qelt::format("  {}>{} {} {} {}", d.from, d.to, d.latency, d.carried, d.reg);
          out += "\n";
        }
      }
    }
  }
  return out;
}

struct run_state {
  std::vector<std::unique_ptr<cpu_model>> models;
  std::vector<const cpu_model*> cpus;
  std::vector<region_analysis> a, b;
};

// Build A: the hand-written loops; build B: compiled code. Three CPU models,
// one without a scheduling model.
run_state analysed_run(unsigned width) {
  run_state st;
  const binary* loops_file = load_fixture("pf_loops.o");
  const binary* many_file = load_fixture("drv_many.o");
  if (loops_file == nullptr || many_file == nullptr) return st;
  const binary& loops = *loops_file;
  const binary& many = *many_file;
  for (const char* name : {"skylake", "znver4", "k8"}) {
    auto m = make_cpu(*loops.target, name);
    EXPECT_TRUE(m.ok());
    st.cpus.push_back(m->get());
    st.models.push_back(*std::move(m));
  }
  run_settings settings;
  settings.specs = {"*"};
  settings.overview = false;
  std::vector<bool> used;
  st.a = analyse_build(loops, settings, {}, used, width);
  st.b = analyse_build(many, settings, {}, used, width);
  std::vector<region_analysis>* builds[] = {&st.a, &st.b};
  run_analyses(st.cpus, builds, width);
  return st;
}

TEST(RunAnalyses, EveryRegionGetsOneResultPerCpu) {
  run_state st = analysed_run(4);
  ASSERT_FALSE(st.a.empty());
  ASSERT_FALSE(st.b.empty());
  size_t units = 0;
  for (const auto* build : {&st.a, &st.b})
    for (const region_analysis& ra : *build) {
      ASSERT_EQ(ra.cpus.size(), 3u) << ra.name;
      for (size_t c = 0; c < 3; ++c) {
        const cpu_result& r = ra.cpus[c];
        EXPECT_EQ(r.cpu, st.cpus[c]);
        EXPECT_EQ(r.sched.size(), ra.func->insns.size()) << ra.name;
        ASSERT_EQ(r.estimates.size(), ra.units.size()) << ra.name;
        for (size_t u = 0; u < ra.units.size(); ++u) {
          EXPECT_EQ(r.estimates[u].paths.size(), ra.units[u].paths.size()) << ra.name;
          EXPECT_EQ(r.estimates[u].status.ok(), c != 2) << ra.name;  // k8 has no model
        }
        units += ra.units.size();
      }
    }
  EXPECT_GT(units, 0u);
}

// The pool width changes who computes what, never the result.
TEST(RunAnalyses, IndependentOfPoolWidth) {
  const run_state one = analysed_run(1);
  const run_state many = analysed_run(16);
  EXPECT_EQ(describe(one.a), describe(many.a));
  EXPECT_EQ(describe(one.b), describe(many.b));
}

TEST(RunAnalyses, NoRegions) {
  std::vector<region_analysis> a, b;
  std::vector<region_analysis>* builds[] = {&a, &b};
  ASSERT_SET_UP(const binary& loops, load_fixture("pf_loops.o"));
  auto m = make_cpu(*loops.target, "skylake");
  ASSERT_TRUE(m.ok());
  const cpu_model* cpus[] = {m->get()};
  run_analyses(cpus, builds, 8);
  EXPECT_TRUE(a.empty());
}

TEST(RunAnalyses, LargestUnitsFirst) {
  region_analysis ra;
  for (size_t n : {5, 12, 5, 30}) {
    unit u;
    u.insns.resize(n);
    ra.units.push_back(std::move(u));
  }
  std::vector<unit_item> items;
  for (uint64_t k = 0; k < 4; ++k) items.push_back({&ra, 0, k});
  sort_work_items(items);
  std::vector<uint64_t> order;
  for (const unit_item& i : items) order.push_back(i.unit_index);
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 1, 0, 2}));
}

}  // namespace
}  // namespace qelt
