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
#include "report/overview.h"
#include "report/report.h"
#include "report/report_options.h"
#include "llvm/Support/raw_ostream.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::load_fixture;

// Every field the phases write, as text.
std::string describe(const std::vector<region_analysis>& build) {
  std::string out;
  for (const region_analysis& ra : build) {
    out += ra.name + "\n";
    for (uint32_t i : ra.insns) out += qelt::format(" {}", i);
    for (const code_range& c : ra.ranges) out += qelt::format(" {:#x}-{:#x}", c.lo, c.hi);
    for (const unit& u : ra.units) out += qelt::format(" {}:{}", u.label, u.insns.size());
    out += "\n";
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
  // A function named twice, and a range inside it: three regions in one
  // decoded function.
  run_settings twice = settings;
  twice.specs = {"*", "pf_add", "0x0-0x4"};
  std::vector<bool> used;
  st.a = analyse_build(loops, twice, {}, used, width);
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

// The regions of one function hold one cost list per CPU model between them,
// costed once; other functions and other CPU models have lists of their own.
TEST(RunAnalyses, RegionsOfOneFunctionShareItsCosts) {
  run_state st = analysed_run(4);
  size_t shared = 0;
  for (const auto* build : {&st.a, &st.b})
    for (const region_analysis& x : *build)
      for (const region_analysis& y : *build) {
        if (&x == &y) continue;
        for (size_t c = 0; c < 3; ++c) {
          EXPECT_EQ(x.cpus[c].sched.same_as(y.cpus[c].sched), x.func == y.func)
              << x.name << " " << y.name;
          shared += x.func == y.func;
          EXPECT_FALSE(x.cpus[c].sched.same_as(x.cpus[(c + 1) % 3].sched)) << x.name;
        }
      }
  EXPECT_GT(shared, 0u);  // pf_add is named three times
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

// What the overview of one build reads of its records: the table in every
// order, the JSON document of the overview, and per region its function
// header, summary counters and findings.
std::string overview_text(const std::vector<region_analysis>& build,
                          std::span<const cpu_model* const> cpus) {
  std::string text;
  llvm::raw_string_ostream out(text);
  for (const char* sort : {"addr", "size", "spills", "pressure", "warn", "name"}) {
    report_options options;
    options.sort = sort;
    options.top = 1000;
    print_overview(out, build, options);
  }
  write_json_report(out, cpus, build, false, {}, {}, /*overview=*/true, report_options{});
  for (const region_analysis& ra : build) {
    const func& f = *ra.func;
    const region_summary s = region_summary_of(ra);
    out << ra.name << " " << f.name << " " << f.section << " " << f.lo << " " << f.hi << " "
        << f.mask_avail << " " << s.frame_bytes << " | " << s.insns << " " << s.uops << " "
        << s.calls << " " << s.branches << " " << s.stack_refs << " " << s.dead_defs << " "
        << s.invariant_loads_in_loops << " " << s.callee_saved_saves << " "
        << s.callee_saved_restores << " " << s.regs_used.gpr << " " << s.regs_used.vec << " "
        << s.xmm << " " << s.ymm << " " << s.zmm << " " << s.infos << " " << s.spill_stack_bytes;
    for (uint32_t c : s.classes) out << " " << c;
    out << "\n";
    for (const cpu_result& r : ra.cpus) {
      out << " " << r.cpu->name << "\n";
      for (const finding& fd : r.findings)
        out << qelt::format("  {} {} {:#x} {}\n", fd.id, severity_name(fd.severity), fd.addr,
                            fd.message);
    }
  }
  return text;
}

// The overview of one build analyses each function through to its findings
// on one pool item and keeps only its summary: the same report as the
// separate phases, without the instructions or the costs. The fixtures hold
// frames, pushes, a realigned stack, spills in and out of loops, a cold part
// and indirect jumps.
TEST(Survey, SameOverviewWithoutTheInstructions) {
  size_t framed = 0, approximate = 0;
  for (const char* file : {"pf_loops.o", "drv_many.o", "drv_avx2.o", "sp_offsets.o",
                           "sp_slots.o", "sp_pressure_gcc.o", "sp_hotcold.o", "an_cfg.o"}) {
    ASSERT_SET_UP(const binary& bin, load_fixture(file));
    std::vector<std::unique_ptr<cpu_model>> models;
    std::vector<const cpu_model*> cpus;
    for (const char* name : {"skylake", "znver4", "k8"}) {
      auto m = make_cpu(*bin.target, name);
      ASSERT_TRUE(m.ok());
      cpus.push_back(m->get());
      models.push_back(*std::move(m));
    }
    run_settings settings;
    std::vector<bool> used;
    std::vector<region_analysis> full = analyse_build(bin, settings, {}, used, 4);
    std::vector<region_analysis> none;
    std::vector<region_analysis>* builds[] = {&full, &none};
    run_analyses(cpus, builds, 4);
    const std::string expected = overview_text(full, cpus);
    size_t findings = 0;
    for (const region_analysis& ra : full) {
      findings += ra.cpus[0].findings.size();
      framed += ra.func->frame_size != 0;
      approximate += ra.func->cfg_approximate;
    }
    EXPECT_GT(findings, 0u) << file;

    for (unsigned width : {1u, 8u}) {
      std::vector<region_analysis> survey = survey_build(bin, settings, cpus, width);
      EXPECT_EQ(overview_text(survey, cpus), expected) << file << " " << width;
      for (const region_analysis& ra : survey) {
        EXPECT_TRUE(ra.func->insns.empty()) << ra.name;
        EXPECT_TRUE(ra.func->loops.empty()) << ra.name;
        EXPECT_TRUE(ra.insns.empty()) << ra.name;
        ASSERT_EQ(ra.cpus.size(), cpus.size()) << ra.name;
        for (const cpu_result& r : ra.cpus) EXPECT_TRUE(r.sched.empty()) << ra.name;
      }
    }
  }
  EXPECT_GT(framed, 0u);
  EXPECT_GT(approximate, 0u);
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
