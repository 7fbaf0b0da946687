#include <gtest/gtest.h>

#include <deque>
#include <span>
#include <string>
#include <vector>

#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/form_costs.h"
#include "analysis/perf/path_latency.h"
#include "analysis/perf/port_model.h"
#include "binary/object/binary.h"
#include "perf_testing.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::costed_function;
using test::first_unit_estimate;
using test::llvm_only_cpu;
using test::test_cpu;

TEST(Estimate, LimiterTies) {
  struct row {
    double latency, ports, dispatch;
    double bound;
    limiter lim;
  };
  const row rows[] = {
      {4, 4, 3, 4, limiter::latency},   {3, 4, 4, 4, limiter::ports},
      {4, 3, 4, 4, limiter::latency},   {1, 2, 3, 3, limiter::dispatch},
      {0, 0, 0, 0, limiter::none},      {0, 0, 0.5, 0.5, limiter::dispatch},
      {-4, 0, 0, 0, limiter::none},     {-4, 1, 0, 1, limiter::ports},
      {2.5, 2.5, 2.5, 2.5, limiter::latency},
  };
  for (const row& r : rows) {
    const bound_choice c = choose_bound(r.latency, r.ports, r.dispatch);
    EXPECT_EQ(c.bound, r.bound) << r.latency << " " << r.ports << " " << r.dispatch;
    EXPECT_EQ(c.limiter, r.lim) << r.latency << " " << r.ports << " " << r.dispatch;
  }
}

TEST(Estimate, Bounds) {
  struct row {
    const char* cpu;
    const char* function;
    double bound, latency, ports;
    limiter lim;
    const char* busiest;
    double on_busiest;  // what the instructions put on the busiest set
  };
  const row rows[] = {
      {"skylake", "pf_imul", 3, 3, 1, limiter::latency, "Port1", 0},
      // The five loads on p23.
      {"skylake", "pf_ports", 2.5, 1, 2.5, limiter::ports, "Port23", 5},
      {"alderlake", "pf_mem", 2, 2, 0.5, limiter::latency, "00_06", 0},
      // The division's 41 cycles on the one divider.
      {"znver1", "pf_div", 41, 1, 41, limiter::ports, "Divider", 41},
      {"skylake", "pf_straight", 5, 5, 1.25, limiter::latency, "Port0156", 0},
  };
  for (const row& r : rows) {
    const unit_estimate ue = first_unit_estimate(r.function, llvm_only_cpu(r.cpu));
    const std::string what = std::string(r.cpu) + " " + r.function;
    ASSERT_TRUE(ue.status.ok()) << what;
    ASSERT_FALSE(ue.paths.empty()) << what;
    const path_estimate& pe = ue.paths[0];
    EXPECT_DOUBLE_EQ(pe.bound, r.bound) << what;
    EXPECT_DOUBLE_EQ(pe.latency, r.latency) << what;
    EXPECT_DOUBLE_EQ(pe.ports, r.ports) << what;
    EXPECT_EQ(pe.limiter, r.lim) << what;
    EXPECT_EQ(ports_unit(pe), r.busiest) << what;
    EXPECT_DOUBLE_EQ(pe.dispatch, std::max(pe.uops_per_iter - pe.fused_per_iter, 0.0) /
                                      llvm_only_cpu(r.cpu).dispatch_width)
        << what;
    // What the instructions put on the busiest set is kept when the ports
    // limit the path (the listing marks them then), else nothing is.
    double busiest = 0;
    for (double v : pe.busiest_uops) busiest += v;
    if (r.lim == limiter::ports) {
      EXPECT_GT(busiest, 0) << what;
      EXPECT_DOUBLE_EQ(busiest, r.on_busiest) << what;
    } else
      EXPECT_TRUE(pe.busiest_uops.empty()) << what;
    EXPECT_FALSE(pe.port_loads.empty()) << what;
  }
}

TEST(Estimate, NoSchedulingModel) {
  const unit_estimate ue = first_unit_estimate("pf_imul", test_cpu("k8"));
  EXPECT_EQ(ue.status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(ue.status.message(), "no scheduling model for k8");
  ASSERT_EQ(ue.paths.size(), 1u);
  const path_estimate& pe = ue.paths[0];
  EXPECT_EQ(pe.recurrence.chain.size(), 1u);  // the chains stand
  EXPECT_FALSE(pe.deps.empty());
  EXPECT_EQ(pe.bound, 0);
  EXPECT_EQ(pe.latency, 0);
  EXPECT_EQ(pe.ports, 0);
  EXPECT_EQ(pe.dispatch, 0);
  EXPECT_EQ(pe.limiter, limiter::none);
}

TEST(Estimate, DispatchWidthZero) {
  ASSERT_SET_UP(const binary& bin, test::load_fixture("pf_loops.o"));
  auto cpu = make_cpu(*bin.target, "skylake");
  ASSERT_TRUE(cpu.ok());
  (*cpu)->dispatch_width = 0;
  const unit_estimate ue = first_unit_estimate("pf_ports", **cpu);
  ASSERT_FALSE(ue.paths.empty());
  EXPECT_EQ(ue.paths[0].dispatch, 0);
  EXPECT_GT(ue.paths[0].uops_per_iter, 0);
  // Five adds with their loads folded, dec and jne: one each.
  EXPECT_DOUBLE_EQ(ue.paths[0].uops_per_iter, 7);
}

// Skylake fuses any flag producer with the jump; Zen 1 only compares and
// tests; so does bdver4, which fuses branches (a compare or test with its
// jump) but no other macro-operation.
TEST(Estimate, MacroFusion) {
  struct row {
    const char* cpu;
    const char* function;
    bool fuses;
  };
  const row rows[] = {{"skylake", "pf_fuse_cmp", true},
                      {"skylake", "pf_fuse_add", true},
                      {"znver1", "pf_fuse_cmp", true},
                      {"znver1", "pf_fuse_add", false},
                      {"bdver4", "pf_fuse_cmp", true},
                      {"bdver4", "pf_fuse_add", false},
                      {"k8", "pf_fuse_cmp", false}};
  for (const row& r : rows) {
    const cpu_model& cpu = test_cpu(r.cpu);
    test::costed c = costed_function(r.function, cpu);
    // ...; flag producer; jne; ret
    EXPECT_EQ(macro_fuses(*c.f, cpu, 2), r.fuses) << r.cpu << " " << r.function;
    EXPECT_FALSE(macro_fuses(*c.f, cpu, 1)) << r.cpu << " " << r.function;  // not a jump
    EXPECT_FALSE(macro_fuses(*c.f, cpu, 0));
    EXPECT_FALSE(macro_fuses(*c.f, cpu, uint32_t(c.f->insns.size())));
    if (!cpu.has_sched_model) continue;
    const unit_estimate ue = first_unit_estimate(r.function, cpu);
    EXPECT_EQ(ue.paths[0].fused_per_iter, r.fuses ? 1 : 0) << r.cpu << " " << r.function;
  }
}

// Which pairs each CPU family fuses (pf_fusion.s): Intel takes the operand
// forms and jump conditions of each producer, Zen 1 compares and tests, Zen 3
// every producer, and a CPU without known rules (x86-64) stays broad; one
// that fuses branches but no other macro-operations (bdver4) pairs every
// compare and test, whatever its operands, and nothing else.
TEST(Estimate, FusionRulesPerFamily) {
  constexpr size_t families = 7;
  const char* cpus[families] = {"skylake", "rocketlake", "alderlake", "znver1",
                                "znver3",  "x86-64",     "bdver4"};
  struct row {
    const char* function;
    uint32_t jump;
    bool fuses[families];
  };
  const row rows[] = {
      {"fu_dec", 5, {true, true, true, false, true, true, false}},
      {"fu_inc_cmp", 6, {true, true, true, true, true, true, true}},
      {"fu_cmp_mi", 2, {false, false, false, true, true, true, true}},
      {"fu_sub_m", 2, {false, false, false, false, true, true, false}},
      {"fu_cmp_rm", 2, {true, true, true, true, true, true, true}},
      {"fu_cmp_rip", 2, {false, false, false, true, true, true, true}},
      {"fu_dec_jb", 2, {false, false, false, false, true, true, false}},
      {"fu_cmp_jb", 2, {true, true, true, true, true, true, true}},
      {"fu_add_js", 1, {false, false, false, false, true, true, false}},
      {"fu_test_js", 2, {true, true, true, true, true, true, true}},
  };
  for (size_t c = 0; c < std::size(cpus); ++c) {
    const cpu_model& cpu = test_cpu(cpus[c]);
    for (const row& r : rows) {
      test::costed f = costed_function(r.function, cpu, "pf_fusion.o");
      ASSERT_TRUE(f.f) << r.function;
      ASSERT_TRUE(f.f->insns[r.jump].has(insn_flag::cond)) << r.function;
      EXPECT_EQ(macro_fuses(*f.f, cpu, r.jump), r.fuses[c]) << cpus[c] << " " << r.function;
      const unit_estimate ue = first_unit_estimate(r.function, cpu, "pf_fusion.o");
      ASSERT_FALSE(ue.paths.empty()) << cpus[c] << " " << r.function;
      EXPECT_EQ(ue.paths[0].fused_per_iter, r.fuses[c] ? 1 : 0) << cpus[c] << " " << r.function;
    }
  }
}

// A fused pair puts one micro-operation on the jump's ports: four adds and a
// fused dec; jnz are five ALU micro-operations, with inc; cmp; jne six. A
// compare with memory keeps its load.
TEST(Estimate, FusedPairIsOneMicroOperation) {
  struct row {
    const char* cpu;
    const char* function;
    double ports;
    const char* busiest;
  };
  const row rows[] = {
      {"skylake", "fu_dec", 1.25, "Port0156"},
      {"rocketlake", "fu_dec", 1.25, "Port0156"},
      {"skylake", "fu_inc_cmp", 1.5, "Port0156"},
      {"rocketlake", "fu_inc_cmp", 1.5, "Port0156"},
      // Not fused: add, cmp and jne, three over four ALU ports.
      {"skylake", "fu_cmp_mi", 0.75, "Port0156"},
  };
  for (const cpu_model* cpu : {&test_cpu("skylake"), &llvm_only_cpu("skylake")}) {
    for (const row& r : rows) {
      const cpu_model& c = std::string_view(r.cpu) == "skylake" ? *cpu : test_cpu(r.cpu);
      const unit_estimate ue = first_unit_estimate(r.function, c, "pf_fusion.o");
      const std::string what = std::string(r.cpu) + " " + r.function + (c.forms ? "" : " llvm");
      ASSERT_FALSE(ue.paths.empty()) << what;
      EXPECT_DOUBLE_EQ(ue.paths[0].ports, r.ports) << what;
      EXPECT_EQ(ports_unit(ue.paths[0]), r.busiest) << what;
    }
  }
  // add, the compare's load and jne: the load is on the load ports.
  const unit_estimate rm = first_unit_estimate("fu_cmp_rm", test_cpu("skylake"), "pf_fusion.o");
  ASSERT_FALSE(rm.paths.empty());
  double alu = 0, loads = 0;
  for (const auto& [unit, load] : rm.paths[0].port_loads)
    (unit == "Port2" || unit == "Port3" ? loads : alu) += load;
  EXPECT_DOUBLE_EQ(loads, 1);
  EXPECT_DOUBLE_EQ(alu, 2);
}

// rep stosb of 32 bytes a pass runs at 9 cycles on Rocket Lake; its
// measured count (78 micro-operations) bounded the loop at 16.5 from the
// ports. The bounds now hold what every count costs and stay below.
TEST(Estimate, RepStringBoundsStayBelowTheHardware) {
  for (const char* name : {"rocketlake", "skylake", "alderlake", "znver3", "znver4", "x86-64"}) {
    const unit_estimate ue = first_unit_estimate("fu_rep_stosb", test_cpu(name), "pf_fusion.o");
    ASSERT_FALSE(ue.paths.empty()) << name;
    const path_estimate& p = ue.paths[0];
    EXPECT_EQ(p.per_count_excluded, std::vector<uint32_t>{2}) << name;
    if (std::string_view(name) == "rocketlake") {
      EXPECT_LE(p.bound, 9.0);
      EXPECT_DOUBLE_EQ(p.bound, 1);  // the dec chain
    }
    // The record keeps its measured count for the listing and "microcoded".
    test::costed c = costed_function("fu_rep_stosb", test_cpu(name), "pf_fusion.o");
    if (c.sched[2].measured.used() != nullptr)
      EXPECT_GT(uint32_t(c.sched[2].uops), test_cpu(name).traits->microcode_uops) << name;
  }
  // Paths without one name none.
  const unit_estimate plain = first_unit_estimate("fu_dec", test_cpu("rocketlake"), "pf_fusion.o");
  ASSERT_FALSE(plain.paths.empty());
  EXPECT_TRUE(plain.paths[0].per_count_excluded.empty());
}

// Two paths through one loop: each path's busiest micro-operations sit only
// on its own instructions.
TEST(Estimate, PathsOfOneUnit) {
  const cpu_model& cpu = test_cpu("skylake");
  test::costed c = costed_function("pf_div", cpu);
  const unit& u = c.units[0];
  ASSERT_EQ(u.paths.size(), 2u);
  const port_model pm = make_port_model(cpu);
  const unit_estimate ue = estimate(*c.f, u, cpu, pm, c.sched);
  ASSERT_EQ(ue.paths.size(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    const path_estimate& pe = ue.paths[p];
    ASSERT_EQ(pe.busiest_uops.size(), u.insns.size());
    for (size_t k = 0; k < u.insns.size(); ++k) {
      const auto& on = u.paths[p].insns;
      if (std::find(on.begin(), on.end(), u.insns[k]) == on.end())
        EXPECT_EQ(pe.busiest_uops[k], 0) << "path " << p << " insn " << u.insns[k];
    }
  }
  EXPECT_NE(ue.paths[0].recurrence.reg, ue.paths[1].recurrence.reg);  // r8 and r9
}

// The estimates of a unit on several CPUs at once share one structure of
// each path's graph, its latencies set again for each CPU in turn: each must
// be what that CPU's estimate alone gives, whatever CPU came before it
// (memory renaming, measured operands and rep strings differ among these).
TEST(Estimate, SeveralCpusAtOnceMatchEachAlone) {
  struct row {
    const char* function;
    const char* fixture;
  };
  const row rows[] = {
      {"pf_mem", "pf_loops.o"},         {"pf_push_same", "pf_loops.o"},
      {"pf_call", "pf_loops.o"},        {"rmw_pair", "pf_measured.o"},
      {"rep_movsb", "pf_measured.o"},   {"chase32", "pf_measured.o"},
      {"div_four", "pf_measured.o"},    {"locked_adds", "pf_measured.o"},
  };
  const char* const names[] = {"znver3", "skylake", "znver5", "alderlake", "znver1"};
  std::vector<const cpu_model*> cpus;
  std::vector<port_model> pms;
  for (const char* n : names) {
    cpus.push_back(&test_cpu(n));
    pms.push_back(make_port_model(*cpus.back()));
  }
  std::deque<form_cost_cache> caches;
  std::vector<const form_cost_cache*> cache_ptrs;
  for (size_t c = 0; c < cpus.size(); ++c) cache_ptrs.push_back(&caches.emplace_back(*cpus[c], pms[c]));
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    test::costed c = costed_function(r.function, *cpus[0], r.fixture);
    ASSERT_TRUE(c.f && !c.units.empty());
    std::vector<std::vector<sched_info>> scheds;
    std::vector<std::span<const sched_info>> spans;
    for (size_t k = 0; k < cpus.size(); ++k) scheds.push_back(build_sched_infos(*c.f, *cpus[k], &pms[k]));
    for (const auto& s : scheds) spans.push_back(s);
    for (const unit& u : c.units) {
      const std::vector<unit_estimate> all = estimate(*c.f, u, spans, cache_ptrs);
      ASSERT_EQ(all.size(), cpus.size());
      for (size_t k = 0; k < cpus.size(); ++k) {
        SCOPED_TRACE(names[k]);
        const unit_estimate alone = estimate(*c.f, u, *cpus[k], pms[k], scheds[k]);
        ASSERT_EQ(all[k].paths.size(), alone.paths.size());
        for (size_t p = 0; p < alone.paths.size(); ++p) {
          const path_estimate& a = all[k].paths[p];
          const path_estimate& b = alone.paths[p];
          EXPECT_EQ(a.bound, b.bound);
          EXPECT_EQ(a.limiter, b.limiter);
          EXPECT_EQ(a.recurrence.cycles, b.recurrence.cycles);
          EXPECT_EQ(chain_text(*c.f, a.recurrence), chain_text(*c.f, b.recurrence));
          EXPECT_EQ(a.critical_path.cycles, b.critical_path.cycles);
          EXPECT_EQ(chain_text(*c.f, a.critical_path), chain_text(*c.f, b.critical_path));
          ASSERT_EQ(a.deps.size(), b.deps.size());
          for (size_t d = 0; d < a.deps.size(); ++d) {
            EXPECT_EQ(a.deps[d].from, b.deps[d].from);
            EXPECT_EQ(a.deps[d].to, b.deps[d].to);
            EXPECT_EQ(a.deps[d].latency, b.deps[d].latency);
            EXPECT_EQ(a.deps[d].carried, b.deps[d].carried);
            EXPECT_EQ(a.deps[d].reg, b.deps[d].reg);
          }
          EXPECT_EQ(a.per_count_excluded, b.per_count_excluded);
          EXPECT_EQ(a.busiest_uops, b.busiest_uops);
          // What the port bound and the unit's groups, kept by the worker
          // from CPU to CPU, give each path.
          EXPECT_EQ(a.ports, b.ports);
          EXPECT_EQ(a.busiest_ports, b.busiest_ports);
          EXPECT_EQ(a.fused_per_iter, b.fused_per_iter);
          ASSERT_EQ(a.port_loads.size(), b.port_loads.size());
          for (size_t l = 0; l < a.port_loads.size(); ++l) {
            EXPECT_EQ(a.port_loads[l].unit, b.port_loads[l].unit);
            EXPECT_EQ(a.port_loads[l].load, b.port_loads[l].load);
          }
        }
      }
    }
  }
}

// The paths of one unit share what the memos keep of their instructions
// (matches, costs, and where a node's outputs start on the critical path),
// per CPU: each path's chains and dependencies must be those of its
// instructions alone, on every CPU, whatever path or CPU filled the memos.
TEST(Estimate, PathsOfAUnitMatchEachPathAlone) {
  struct row {
    const char* function;
    const char* fixture;
  };
  // shared_region: paths outside loops, which take over the graph of the
  // first block from the path before on each CPU; shared_carried: a loop's
  // paths, whose first block reads what only one of them carries.
  const row rows[] = {{"pf_div", "pf_loops.o"},
                      {"two_slots", "pf_measured.o"},
                      {"shared_region", "pf_shared.o"},
                      {"shared_carried", "pf_shared.o"}};
  const char* const names[] = {"skylake", "znver5", "alderlake"};
  std::vector<const cpu_model*> cpus;
  std::vector<port_model> pms;
  for (const char* n : names) {
    cpus.push_back(&test_cpu(n));
    pms.push_back(make_port_model(*cpus.back()));
  }
  std::deque<form_cost_cache> caches;
  for (size_t c = 0; c < cpus.size(); ++c) caches.emplace_back(*cpus[c], pms[c]);
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    test::costed c = costed_function(r.function, *cpus[0], r.fixture);
    ASSERT_TRUE(c.f && !c.units.empty());
    std::vector<std::vector<sched_info>> scheds;
    for (size_t k = 0; k < cpus.size(); ++k) scheds.push_back(build_sched_infos(*c.f, *cpus[k], &pms[k]));
    const unit& u = c.units[0];
    ASSERT_EQ(u.paths.size(), 2u);
    // The CPUs in one order, then in the other: each memo then meets the
    // unit's instructions again with another CPU's costs.
    const size_t orders[][3] = {{0, 1, 2}, {1, 2, 0}};
    for (const auto& order : orders) {
      std::vector<std::span<const sched_info>> spans;
      std::vector<const form_cost_cache*> cache_ptrs;
      for (size_t k : order) {
        spans.push_back(scheds[k]);
        cache_ptrs.push_back(&caches[k]);
      }
      const std::vector<unit_estimate> all = estimate(*c.f, u, spans, cache_ptrs);
      ASSERT_EQ(all.size(), cpus.size());
      for (size_t i = 0; i < cpus.size(); ++i) {
        const size_t k = order[i];
        SCOPED_TRACE(names[k]);
        ASSERT_EQ(all[i].paths.size(), u.paths.size());
        for (size_t p = 0; p < u.paths.size(); ++p) {
          const path_estimate& a = all[i].paths[p];
          const path_estimate b = path_latency(*c.f, *cpus[k], scheds[k], u.is_loop(), u.paths[p].insns);
          EXPECT_EQ(a.critical_path.cycles, b.critical_path.cycles) << "path " << p;
          EXPECT_EQ(chain_text(*c.f, a.critical_path), chain_text(*c.f, b.critical_path));
          EXPECT_EQ(a.recurrence.cycles, b.recurrence.cycles) << "path " << p;
          EXPECT_EQ(chain_text(*c.f, a.recurrence), chain_text(*c.f, b.recurrence));
          ASSERT_EQ(a.deps.size(), b.deps.size()) << "path " << p;
          for (size_t d = 0; d < a.deps.size(); ++d) {
            EXPECT_EQ(a.deps[d].from, b.deps[d].from);
            EXPECT_EQ(a.deps[d].to, b.deps[d].to);
            EXPECT_EQ(a.deps[d].latency, b.deps[d].latency);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelt
