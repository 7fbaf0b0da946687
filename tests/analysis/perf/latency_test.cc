#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

#include "analysis/perf/costs.h"
#include "analysis/perf/latency_nodes.h"
#include "analysis/perf/path_latency.h"
#include "binary/object/binary.h"
#include "perf_testing.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::costed_function;
using test::llvm_only_cpu;
using test::test_cpu;

TEST(PathLatency, KnownRecurrences) {
  struct row {
    const char* cpu;
    const char* function;
    double recurrence;
    const char* recurrence_text;
    double critical;
    const char* critical_text;
  };
  const row rows[] = {
      {"skylake", "pf_add", 1, "add via rax", 1, "add"},
      {"skylake", "pf_imul", 3, "imul via rax", 3, "imul"},
      {"znver1", "pf_imul", 4, "imul via rax", 4, "imul"},
      // load 5 + add 1 + store 1; memory renaming takes the load off again.
      {"skylake", "pf_mem", 7, "mov → add → mov via memory", 7, "mov → add → mov"},
      {"alderlake", "pf_mem", 2, "mov → add → mov via memory", 6, "mov → add"},
      // The call ends the imul chain; the counter in rbx survives it.
      {"skylake", "pf_call", 1, "dec via rbx", 3, "imul"},
      // Three equal recurrences: the first found stands.
      {"skylake", "pf_equal", 1, "add via rax", 1, "add"},
      // The register operand of a load-and-add is read after the load.
      {"skylake", "pf_ports", 1, "add via rax", 6, "add"},
      {"skylake", "pf_straight", 0, "", 5, "mov → imul → add"},
      // A push moves rsp between [rsp] and [rsp]: two slots, no recurrence
      // through memory; [rsp + 8] after the push is the slot read at the top.
      {"skylake", "pf_push_apart", 1, "dec via rcx", 9, "mov → imul → mov"},
      {"skylake", "pf_push_same", 7, "mov → add → mov via memory", 7, "mov → add → mov"},
      // rsp drifts by a push each iteration: stack slots are not tracked.
      {"skylake", "pf_push_drift", 1, "dec via rcx", 6, "mov → add"},
  };
  for (const row& r : rows) {
    const cpu_model& cpu = llvm_only_cpu(r.cpu);
    test::costed c = costed_function(r.function, cpu);
    ASSERT_TRUE(c.f && !c.units.empty()) << r.function;
    const unit& u = c.units[0];
    const path_estimate pe = path_latency(*c.f, cpu, c.sched, u.is_loop(), u.paths[0].insns);
    const std::string what = std::string(r.cpu) + " " + r.function;
    EXPECT_EQ(pe.recurrence.cycles, r.recurrence) << what;
    EXPECT_EQ(chain_text(*c.f, pe.recurrence), r.recurrence_text) << what;
    EXPECT_EQ(pe.critical_path.cycles, r.critical) << what;
    EXPECT_EQ(chain_text(*c.f, pe.critical_path), r.critical_text) << what;
    EXPECT_FALSE(pe.critical_path.reg_known) << what;
    EXPECT_EQ(pe.bound, 0) << what;  // left to the estimate
  }
}

TEST(PathLatency, Dependencies) {
  const cpu_model& cpu = test_cpu("skylake");
  test::costed c = costed_function("pf_add", cpu);  // add rax, 1; dec rcx; jne
  const path_estimate pe = path_latency(*c.f, cpu, c.sched, true, c.units[0].paths[0].insns);
  const reg_model& rm = c.f->binary->target->regs;
  struct want {
    uint32_t from, to;
    int64_t latency;
    bool carried;
    std::string reg;
  };
  const want deps[] = {{0, 0, 1, true, "rax"}, {1, 1, 1, true, "rcx"}, {1, 2, 0, false, "flags"}};
  ASSERT_EQ(pe.deps.size(), std::size(deps));
  for (size_t k = 0; k < pe.deps.size(); ++k) {
    EXPECT_EQ(pe.deps[k].from, deps[k].from) << k;
    EXPECT_EQ(pe.deps[k].to, deps[k].to) << k;
    EXPECT_EQ(pe.deps[k].latency, deps[k].latency) << k;
    EXPECT_EQ(pe.deps[k].carried, deps[k].carried) << k;
    EXPECT_EQ(rm.unit_name(pe.deps[k].reg), deps[k].reg) << k;
  }
  // A region pass has nothing carried.
  const path_estimate once = path_latency(*c.f, cpu, c.sched, false, c.units[0].paths[0].insns);
  EXPECT_EQ(once.recurrence.cycles, 0);
  EXPECT_TRUE(once.recurrence.chain.empty());
  for (const dep& d : once.deps) EXPECT_FALSE(d.carried);
  EXPECT_EQ(path_latency(*c.f, cpu, c.sched, true, {}).deps.size(), 0u);
}

TEST(LatencyNodes, MemoryLocationsAndStoreLatency) {
  // pf_mem: mov rax, [rdi]; add rax, 1; mov [rdi], rax
  for (const char* name : {"skylake", "alderlake"}) {
    const cpu_model& cpu = llvm_only_cpu(name);
    test::costed c = costed_function("pf_mem", cpu);
    const path_nodes pn = build_latency_nodes(*c.f, cpu, c.sched, c.units[0].paths[0].insns, true);
    ASSERT_EQ(pn.locations.size(), 1u);
    EXPECT_EQ(pn.nodes[0].load_loc, pn.nodes[2].store_loc);
    EXPECT_TRUE(pn.nodes[0].plain_load);
    const int64_t load = load_latency(cpu);
    EXPECT_EQ(pn.nodes[2].store_latency, cpu.traits->memory_renaming ? 1 - load : 1) << name;
  }
  // What the store adds to the chain through memory: a plain store of a
  // general register one cycle, less the load where the core renames memory
  // (the reload takes the register), and on AMD's cores the hop itself too.
  // A read-modify-write (rmw_pair of pf_measured.o: add [rdi], 1 twice)
  // holds its load and its operation: the operation's cycle stays where the
  // renaming takes the load off.
  struct store_row {
    const char* cpu;
    const char* function;
    size_t store;  // its instruction
    int loads;     // the store latency is loads × the load latency + cycles
    int64_t cycles;
  };
  const store_row stores[] = {
      {"skylake", "pf_mem", 2, 0, 1},
      {"alderlake", "pf_mem", 2, -1, 1},
      {"znver3", "pf_mem", 2, -1, 0},
      {"znver1", "pf_mem", 2, 0, 1},
      {"skylake", "rmw_pair", 1, 1, 1},
      {"alderlake", "rmw_pair", 1, 0, 1},
      {"znver3", "rmw_pair", 1, 0, 1},
      {"znver5", "rmw_pair", 1, 0, 1},
      {"znver1", "rmw_pair", 1, 1, 1},
  };
  for (const store_row& r : stores) {
    SCOPED_TRACE(std::string(r.cpu) + " " + r.function);
    const cpu_model& cpu = llvm_only_cpu(r.cpu);
    const bool rmw = std::string_view(r.function) == "rmw_pair";
    test::costed c = costed_function(r.function, cpu, rmw ? "pf_measured.o" : "pf_loops.o");
    ASSERT_TRUE(c.f && !c.units.empty());
    const path_nodes pn = build_latency_nodes(*c.f, cpu, c.sched, c.units[0].paths[0].insns, true);
    ASSERT_EQ(pn.locations.size(), 1u);
    ASSERT_LT(r.store, pn.nodes.size());
    ASSERT_TRUE(pn.nodes[r.store].store_loc);
    EXPECT_EQ(pn.nodes[r.store].store_latency, r.loads * load_latency(cpu) + r.cycles);
  }

  // pf_ports: add r, [rdi + 8k]: five displacements, five locations; from
  // the register the latency is the class's less the load.
  const cpu_model& skl = llvm_only_cpu("skylake");
  test::costed c = costed_function("pf_ports", skl);
  const path_nodes pn = build_latency_nodes(*c.f, skl, c.sched, c.units[0].paths[0].insns, true);
  EXPECT_EQ(pn.locations.size(), 5u);
  const latency_node& add = pn.nodes[0];
  const uint32_t rax = uint32_t(c.f->binary->target->regs.find_unit("rax"));
  const uint32_t rdi = uint32_t(c.f->binary->target->regs.find_unit("rdi"));
  EXPECT_EQ(operand_latency(*c.f, skl, add, rax, rax, &add), add.latency - load_latency(skl));
  EXPECT_EQ(operand_latency(*c.f, skl, add, *add.load_loc, rax, &add), add.latency);
  EXPECT_EQ(operand_latency(*c.f, skl, add, rdi, rax, &add), add.latency);
}

// The paths of one unit share a memo of their nodes' costs, which keeps a
// location as the part it plays in the node: each path's nodes must cost
// what they cost without the memo, also where the paths number a location
// otherwise (two_slots).
TEST(LatencyNodes, MemoOfOneUnitGivesEachPathItsOwnCosts) {
  const char* const functions[] = {"two_slots", "rmw_pair", "chase32", "div_four", "rep_movsb"};
  bool renumbered = false;
  // One memo for every unit, as a worker keeps it: a slot reset for the next
  // unit still holds the room (and the operands) an earlier unit left there,
  // which a fresh node's costs must replace whole.
  form_match_memo memo;
  for (const char* cpu_name : {"skylake", "znver4", "znver5"}) {
    const cpu_model& cpu = test_cpu(cpu_name);
    for (const char* name : functions) {
      SCOPED_TRACE(std::string(cpu_name) + " " + name);
      test::costed c = costed_function(name, cpu, "pf_measured.o");
      ASSERT_TRUE(c.f && !c.units.empty());
      for (const unit& u : c.units) {
        memo.reset(u.insns.size());
        std::vector<std::optional<uint32_t>> first_load(u.insns.size());
        for (const path& p : u.paths) {
          std::vector<uint32_t> slots;
          for (uint32_t k : p.insns)
            slots.push_back(uint32_t(std::find(u.insns.begin(), u.insns.end(), k) - u.insns.begin()));
          path_nodes alone = build_path_shape(*c.f, p.insns, u.is_loop());
          set_latencies(*c.f, cpu, c.sched, alone);
          path_nodes kept = build_path_shape(*c.f, p.insns, u.is_loop());
          set_latencies(*c.f, cpu, c.sched, kept, &memo, slots);
          ASSERT_EQ(alone.nodes.size(), kept.nodes.size());
          for (size_t i = 0; i < alone.nodes.size(); ++i) {
            const latency_node& a = alone.nodes[i];
            const latency_node& b = kept.nodes[i];
            SCOPED_TRACE(i);
            if (a.load_loc && slots[i] < first_load.size()) {
              if (first_load[slots[i]] && *first_load[slots[i]] != *a.load_loc) renumbered = true;
              first_load[slots[i]] = a.load_loc;
            }
            EXPECT_EQ(a.latency, b.latency);
            EXPECT_EQ(a.store_latency, b.store_latency);
            EXPECT_EQ(a.write_resource, b.write_resource);
            EXPECT_EQ(a.class_desc, b.class_desc);
            EXPECT_EQ(a.plain_load, b.plain_load);
            EXPECT_EQ(a.latency_at_most, b.latency_at_most);
            // A node that took kept costs reads them in the memo, its
            // locations as roles: in its own terms they are the fresh node's.
            const std::optional<measured_operands> am = node_operands(a);
            const std::optional<measured_operands> bm = node_operands(b);
            ASSERT_EQ(am.has_value(), bm.has_value());
            if (!am) continue;
            ASSERT_EQ(am->pairs.size(), bm->pairs.size());
            for (size_t q = 0; q < am->pairs.size(); ++q) {
              EXPECT_EQ(am->pairs[q].input, bm->pairs[q].input);
              EXPECT_EQ(am->pairs[q].output, bm->pairs[q].output);
              EXPECT_EQ(am->pairs[q].cycles, bm->pairs[q].cycles);
            }
            EXPECT_EQ(am->per_output, bm->per_output);
            EXPECT_EQ(am->dep_breaking, bm->dep_breaking);
          }
          const path_estimate x = latency_of_nodes(*c.f, cpu, c.sched, u.is_loop(), alone);
          const path_estimate y = latency_of_nodes(*c.f, cpu, c.sched, u.is_loop(), kept);
          EXPECT_EQ(x.recurrence.cycles, y.recurrence.cycles);
          EXPECT_EQ(x.critical_path.cycles, y.critical_path.cycles);
          ASSERT_EQ(x.deps.size(), y.deps.size());
          for (size_t d = 0; d < x.deps.size(); ++d) EXPECT_EQ(x.deps[d].latency, y.deps[d].latency);
        }
      }
    }
  }
  // The fixture has a location that two paths number otherwise.
  EXPECT_TRUE(renumbered);
}

// A record that held another path of the unit keeps the leading nodes the
// two paths share, and their inputs outside loops: each path built after
// another must have the nodes, locations and dependency graph of the path
// built alone, in every order, also where the rest of the path keys the
// shared part's memory otherwise (a register written, rsp left moved).
TEST(LatencyNodes, PathBuiltAfterAnotherIsThePathAlone) {
  struct row {
    const char* function;
    bool loop;
    // Shared instructions, over both orders, that a changed key cut off.
    bool some_cut;
  };
  const row rows[] = {{"shared_written", true, true},
                      {"shared_rsp", true, true},
                      {"shared_region", false, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.function);
    test::costed c = costed_function(r.function, test_cpu("skylake"), "pf_shared.o");
    ASSERT_TRUE(c.f && !c.units.empty());
    const unit& u = c.units[0];
    ASSERT_EQ(u.is_loop(), r.loop);
    ASSERT_EQ(u.paths.size(), 2u);
    size_t kept = 0, cut = 0;
    for (size_t a = 0; a < 2; ++a)
      for (size_t b = 0; b < 2; ++b) {
        SCOPED_TRACE(std::to_string(a) + " then " + std::to_string(b));
        const std::vector<uint32_t>& first = u.paths[a].insns;
        const std::vector<uint32_t>& then = u.paths[b].insns;
        path_nodes held;
        dep_graph_shape held_graph;
        build_path_shape(*c.f, first, u.is_loop(), held);
        build_dep_graph_shape(held, u.is_loop(), held_graph);
        set_latencies(*c.f, test_cpu("skylake"), c.sched, held);
        build_path_shape(*c.f, then, u.is_loop(), held, true);
        build_dep_graph_shape(held, u.is_loop(), held_graph);
        const path_nodes alone = build_path_shape(*c.f, then, u.is_loop());
        dep_graph_shape alone_graph;
        build_dep_graph_shape(alone, u.is_loop(), alone_graph);

        size_t shared = 0;
        while (shared < first.size() && shared < then.size() && first[shared] == then[shared])
          ++shared;
        kept += held.kept;
        cut += shared - held.kept;
        ASSERT_EQ(held.nodes.size(), alone.nodes.size());
        EXPECT_EQ(held.resources, alone.resources);
        EXPECT_EQ(held.locations, alone.locations);
        for (size_t i = 0; i < alone.nodes.size(); ++i) {
          SCOPED_TRACE(i);
          const latency_node& x = held.nodes[i];
          const latency_node& y = alone.nodes[i];
          EXPECT_EQ(x.insn, y.insn);
          EXPECT_EQ(x.uses, y.uses);
          EXPECT_EQ(x.defs, y.defs);
          EXPECT_EQ(x.load_loc, y.load_loc);
          EXPECT_EQ(x.store_loc, y.store_loc);
          EXPECT_EQ(x.outputs, y.outputs);
          EXPECT_EQ(x.locations, y.locations);
          // No CPU's costs are left on a kept node.
          EXPECT_EQ(x.latency, 0);
          EXPECT_EQ(x.class_desc, nullptr);
          EXPECT_FALSE(has_measured(x));
        }
        EXPECT_EQ(held_graph.first_vertex, alone_graph.first_vertex);
        EXPECT_EQ(held_graph.vertex_node, alone_graph.vertex_node);
        EXPECT_EQ(held_graph.input_begin, alone_graph.input_begin);
        ASSERT_EQ(held_graph.inputs.size(), alone_graph.inputs.size());
        for (size_t i = 0; i < alone_graph.inputs.size(); ++i) {
          const dep_input& x = held_graph.inputs[i];
          const dep_input& y = alone_graph.inputs[i];
          EXPECT_EQ(x.producer, y.producer);
          EXPECT_EQ(x.from, y.from);
          EXPECT_EQ(x.resource, y.resource);
          EXPECT_EQ(x.reg, y.reg);
          EXPECT_EQ(x.carried, y.carried);
        }
      }
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(cut > 0, r.some_cut);
  }
}

TEST(ChainText, Runs) {
  test::costed c = costed_function("pf_equal", test_cpu("skylake"));  // add, add, dec, jne
  const int16_t rdx = c.f->binary->target->regs.find_unit("rdx");
  dep_chain chain;
  chain.chain = {0, 1, 2};
  chain.reg = rdx;
  chain.reg_known = true;
  EXPECT_EQ(chain_text(*c.f, chain), "add×2 → dec via rdx");
  chain.reg = -1;
  EXPECT_EQ(chain_text(*c.f, chain), "add×2 → dec via memory");
  chain.reg_known = false;
  EXPECT_EQ(chain_text(*c.f, chain), "add×2 → dec");
  chain.chain.clear();
  chain.reg_known = true;
  EXPECT_EQ(chain_text(*c.f, chain), "");
}

TEST(RegsOf, Ascending) {
  reg_set s{70, 3, 0, 127};
  const auto units = regs_of(s);
  EXPECT_EQ(std::vector<uint16_t>(units.begin(), units.end()), (std::vector<uint16_t>{0, 3, 70, 127}));
  EXPECT_TRUE(regs_of(reg_set{}).empty());
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

// Twelve thousand slots carried through memory: the recurrence search stays
// bounded and still finds the chain through the last load.
TEST(PathLatency, ManyCarriedValuesStayBounded) {
  ASSERT_SET_UP(const binary& bin, test::load_fixture("pf_wide.o"));
  std::unique_ptr<func> f = test::analysed(bin, "pf_wide");
  ASSERT_TRUE(f);
  const cpu_model& cpu = test_cpu("skylake");
  const std::vector<sched_info> sched = build_sched_infos(*f, cpu);
  std::vector<uint32_t> all(f->insns.size());
  std::iota(all.begin(), all.end(), 0u);
  const std::vector<unit> units = make_units(*f, all, {});
  ASSERT_EQ(units.size(), 1u);
  ASSERT_TRUE(units[0].is_loop());
  ASSERT_EQ(units[0].paths.size(), 1u);
  EXPECT_EQ(units[0].paths[0].insns.size(), f->insns.size() - 1);
  // Without its budget the search is quadratic in the carried values: the
  // test runner's timeout catches that, where a clock read here would
  // depend on the machine's speed and load.
  const path_estimate pe = path_latency(*f, cpu, sched, true, units[0].paths[0].insns);
  EXPECT_GE(pe.recurrence.cycles, double(load_latency(cpu) + 1));
  // A load and the store of its value to the slot the next pass loads.
  EXPECT_DOUBLE_EQ(pe.recurrence.cycles, double(load_latency(cpu) + 1));
  EXPECT_EQ(pe.recurrence.reg, -1);
}

}  // namespace
}  // namespace qelt
