#include <gtest/gtest.h>

#include <string>

#include "analysis/perf/costs.h"
#include "analysis/perf/port_groups.h"
#include "binary/object/binary.h"
#include "perf_testing.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

using test::costed_function;
using test::llvm_only_cpu;
using test::test_cpu;

uint64_t mask_named(const cpu_model& cpu, const port_model& pm, std::string_view name) {
  for (size_t i = 1; i < cpu.port_names.size(); ++i)
    if (cpu.port_names[i] == name) return pm.port_masks[i];
  ADD_FAILURE() << cpu.name << " has no resource " << name;
  return 0;
}

// Bits 2, 3 and 4 of skylake's model are Port0, Port1 and Port2, each one
// unit: enough for the selection rules.
TEST(PortBound, BusiestSet) {
  const port_model pm = make_port_model(test_cpu("skylake"));
  const uint64_t a = 1u << 2, b = 1u << 3, c = 1u << 4;
  struct row {
    const char* what;
    port_groups groups;
    double bound;
    uint64_t busiest;
    std::vector<std::pair<unsigned, double>> loads;  // port bit, load
  };
  const row rows[] = {
      {"empty", {}, 0, 0, {}},
      {"dropped groups", {{0, 3}, {a, 0}}, 0, 0, {}},
      // Equal values: the single port wins on fewer units; the second pass
      // puts the wider group on the port left.
      {"fewer units", {{a, 2}, {a | b, 2}}, 2, a, {{2, 2}, {3, 2}}},
      {"overlap closure", {{a | b, 3}, {b | c, 3}}, 2, a | b | c, {{2, 2}, {3, 2}, {4, 2}}},
      // Equal values and units: the smaller mask.
      {"smaller mask", {{b, 1}, {a, 1}}, 1, a, {{2, 1}, {3, 1}}},
      {"merged masks", {{a, 1}, {a, 1.5}, {b, 1}}, 2.5, a, {{2, 2.5}, {3, 1}}},
  };
  for (const row& r : rows) {
    const port_pressure pp = port_bound(pm, r.groups);
    EXPECT_DOUBLE_EQ(pp.bound, r.bound) << r.what;
    EXPECT_EQ(pp.busiest, r.busiest) << r.what;
    ASSERT_EQ(pp.loads.size(), pm.ports.size()) << r.what;
    std::vector<double> want(pm.ports.size(), 0.0);
    for (auto [bit, load] : r.loads) want[bit] = load;
    EXPECT_EQ(pp.loads, want) << r.what;
  }
  // A record bounded again keeps nothing of the groups before it: the rows
  // in reverse into one record, so that the empty ones come after busy ones.
  port_pressure reused;
  for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) {
    port_bound(pm, it->groups, reused);
    const port_pressure fresh = port_bound(pm, it->groups);
    EXPECT_EQ(reused.bound, fresh.bound) << it->what;
    EXPECT_EQ(reused.busiest, fresh.busiest) << it->what;
    EXPECT_EQ(reused.loads, fresh.loads) << it->what;
    EXPECT_EQ(reused.candidates, fresh.candidates) << it->what;
  }
}

// The closure of a pass's masks is kept per mask list: a list asked again,
// after others, in another order or with other loads, still finds its own
// candidates (a closure handed to the wrong list misses or invents sets).
TEST(PortBound, MaskListsAskedAgainTakeTheirOwnClosure) {
  const port_model pm = make_port_model(test_cpu("skylake"));
  const uint64_t a = 1u << 2, b = 1u << 3, c = 1u << 4;
  struct row {
    const char* what;
    port_groups groups;
    double bound;
    uint64_t busiest;
  };
  const row rows[] = {
      {"overlapping pair", {{a | b, 3}, {b | c, 3}}, 2, a | b | c},
      {"its first mask alone", {{a | b, 3}}, 1.5, a | b},
      {"the pair again", {{a | b, 3}, {b | c, 3}}, 2, a | b | c},
      {"the pair reversed", {{b | c, 3}, {a | b, 3}}, 2, a | b | c},
      {"the pair, other loads", {{a | b, 1}, {b | c, 5}}, 2.5, b | c},
      {"a third mask joins", {{a | b, 3}, {b | c, 3}, {c, 6}}, 6, c},
      {"the first mask alone again", {{a | b, 3}}, 1.5, a | b},
  };
  for (int round = 0; round < 2; ++round)
    for (const row& r : rows) {
      const port_pressure pp = port_bound(pm, r.groups);
      EXPECT_DOUBLE_EQ(pp.bound, r.bound) << r.what << ", round " << round;
      EXPECT_EQ(pp.busiest, r.busiest) << r.what << ", round " << round;
    }
}

// A bound found once is kept for the groups and the ports it was found on:
// the same groups on another model (a port of more units, fewer ports), or
// with other loads, asked in turn, take their own bound and their own list
// of port loads.
TEST(PortBound, SameGroupsOnOtherPortsTakeTheirOwnBound) {
  const cpu_model& cpu = test_cpu("skylake");
  const port_model pm = make_port_model(cpu);
  // Bit 2 (Port0) stands for the four units of Port0156 instead.
  port_model wide = pm;
  for (size_t i = 1; i < cpu.port_names.size(); ++i)
    if (cpu.port_names[i] == "Port0156") wide.ports[2] = int32_t(i);
  ASSERT_NE(wide.ports[2], pm.ports[2]);
  // The first five port bits alone.
  port_model short_model = pm;
  ASSERT_GT(short_model.ports.size(), 5u);
  short_model.ports.resize(5);
  const uint64_t a = 1u << 2, b = 1u << 3;
  struct row {
    const char* what;
    const port_model* model;
    port_groups groups;
    double bound;
  };
  const row rows[] = {
      {"one port", &pm, {{a, 2}, {a | b, 1}}, 2},
      {"a port of four units", &wide, {{a, 2}, {a | b, 1}}, 0.6},
      {"fewer ports", &short_model, {{a, 2}, {a | b, 1}}, 2},
      {"other loads", &pm, {{a, 3}, {a | b, 1}}, 3},
  };
  for (int round = 0; round < 2; ++round)
    for (const row& r : rows) {
      const port_pressure pp = port_bound(*r.model, r.groups);
      EXPECT_DOUBLE_EQ(pp.bound, r.bound) << r.what << ", round " << round;
      EXPECT_EQ(pp.loads.size(), r.model->ports.size()) << r.what << ", round " << round;
    }
}

// Groups of real instructions from LLVM's classes, and of measured forms
// built here (the measured tables' lookup is not needed to read a match).
struct measured_case {
  const char* what;
  const char* cpu;
  const char* function;  // of pf_loops.o
  size_t insn;           // index in it
  measurement m;
  bool llvm_first;  // the LLVM class's groups come before those listed
  std::vector<std::pair<std::string, double>> groups;  // resource name, uops
};

TEST(PortGroups, FromClassesAndMeasurements) {
  auto term = [](uint8_t n, const char* name) { return port_term{n, name}; };
  auto meas = [](float uops, float tp, float div, llvm::SmallVector<port_term, 4> ports) {
    measurement m;
    m.uops = uops;
    m.tp = tp;
    m.div_cycles = div;
    m.ports = std::move(ports);
    return m;
  };
  const measured_case rows[] = {
      // LLVM: "Port0156 PortAny"; PortAny holds what Port0156 already counts.
      {"llvm add", "skylake", "pf_add", 0, {}, false, {{"Port0156", 1}}},
      {"measured two terms", "skylake", "pf_ports", 0,
       meas(2, 0.5f, 0, {term(1, "p0156"), term(1, "p23")}), false, {{"Port0156", 1}, {"Port23", 1}}},
      // A divider: its resource carries the reciprocal throughput.
      {"measured divider", "skylake", "pf_div", 2,
       meas(36, 6, 24, {term(2, "p0"), term(34, "p0156")}), false,
       {{"Divider", 6}, {"Port0", 2}, {"Port0156", 34}}},
      // No divider resource: the narrowest term carries at least the
      // reciprocal throughput.
      {"divider fallback", "alderlake", "pf_div", 2,
       meas(4, 6, 10, {term(1, "p0"), term(3, "p0156")}), false, {{"00", 6}, {"00_01_05_06", 3}}},
      // A port set no resource names: the whole instruction takes its class.
      {"unknown port set", "skylake", "pf_ports", 0, meas(2, 0.5f, 0, {term(1, "p9")}), true, {}},
      {"no micro-operations", "skylake", "pf_add", 0, meas(0.4f, 0.25f, 0, {term(1, "p0156")}),
       false, {}},
      // The integer resources lie outside the FP numbering and still come
      // from the class.
      {"amd terms", "znver3", "pf_ports", 0, meas(1, 0.5f, 0, {term(1, "FP45")}), true,
       {{"FP45", 1}}},
      // A term of one pipe maps to that pipe's own resource.
      {"amd one-pipe terms", "znver3", "pf_ports", 0,
       meas(2, 0.5f, 0, {term(1, "FP3"), term(1, "FP0")}), true, {{"FP3", 1}, {"FP0", 1}}},
  };
  for (const measured_case& r : rows) {
    const cpu_model& cpu = llvm_only_cpu(r.cpu);
    const port_model pm = make_port_model(cpu);
    test::costed c = costed_function(r.function, cpu);
    ASSERT_TRUE(c.f) << r.what;
    sched_info s = c.sched[r.insn];
    ASSERT_TRUE(s.valid) << r.what;
    port_groups want;
    if (r.llvm_first) {
      insn_port_groups(pm, *c.f->binary->target, c.f->insns[r.insn], s, want);
      ASSERT_FALSE(want.empty()) << r.what;
    }
    for (const auto& [name, uops] : r.groups) want.push_back({mask_named(cpu, pm, name), uops});
    form_record record;
    if (r.m.uops > 0 || !r.m.ports.empty()) {
      record.plain = r.m;
      s.measured = measured_form{};
      s.measured.record = &record;
    }
    port_groups got;
    insn_port_groups(pm, *c.f->binary->target, c.f->insns[r.insn], s, got);
    ASSERT_EQ(got.size(), want.size()) << r.what;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].allowed, want[k].allowed) << r.what << " group " << k;
      EXPECT_DOUBLE_EQ(got[k].uops, want[k].uops) << r.what << " group " << k;
    }
  }
}

// Where a measurement's port usage leads: its own terms only when every
// term names a resource of the model.
TEST(PortGroups, MeasuredPortsMapping) {
  auto meas = [](float uops, llvm::SmallVector<port_term, 4> ports) {
    measurement m;
    m.uops = uops;
    m.tp = 1;
    m.ports = std::move(ports);
    return m;
  };
  const port_model skl = make_port_model(test_cpu("skylake"));
  port_model unnumbered = skl;
  unnumbered.numbering = cpu_vendor::generic;
  const port_model zen = make_port_model(test_cpu("znver3"));
  const port_model no_ports = make_port_model(test_cpu("k8"));
  struct row {
    const char* what;
    const port_model& pm;
    measurement m;
    measured_ports want;
  };
  const row rows[] = {
      {"numbered terms", skl, meas(2, {{1, "p0156"}, {1, "p23"}}), measured_ports::mapped},
      {"ports 10 and 11", make_port_model(test_cpu("alderlake")),
       meas(2, {{1, "p23A"}, {1, "p0156B"}}), measured_ports::mapped},
      {"amd terms", zen, meas(1, {{1, "FP45"}}), measured_ports::mapped},
      {"amd term of one pipe", zen, meas(1, {{1, "FP3"}}), measured_ports::mapped},
      {"amd terms of one and two pipes", zen, meas(2, {{1, "FP1"}, {1, "FP23"}}),
       measured_ports::mapped},
      {"amd term without a pipe", zen, meas(1, {{1, "FP"}}), measured_ports::unmapped},
      {"intel term of one port", skl, meas(1, {{1, "p6"}}), measured_ports::mapped},
      {"no resource with that set", skl, meas(2, {{1, "p0156"}, {1, "p9"}}),
       measured_ports::unmapped},
      {"name without numbers", skl, meas(1, {{1, "ALU"}}), measured_ports::unmapped},
      {"bad digit", skl, meas(1, {{1, "p0x"}}), measured_ports::unmapped},
      {"intel name on amd", zen, meas(1, {{1, "p0"}}), measured_ports::unmapped},
      {"model without numbering", unnumbered, meas(1, {{1, "p0156"}}), measured_ports::unmapped},
      {"no terms", skl, meas(1, {}), measured_ports::unlisted},
      {"no micro-operations", skl, meas(0.4f, {{1, "ALU"}}), measured_ports::none},
      {"model without ports", no_ports, meas(1, {{1, "p0"}}), measured_ports::none},
  };
  for (const row& r : rows) EXPECT_EQ(map_port_terms(r.pm, r.m).kind, r.want) << r.what;
}

// The same form measured on skylake (numbered ports) and on arrowlake, whose
// measured port names carry no numbers: there the instruction keeps LLVM's
// class for its port groups (scaled to no more than the measured throughput
// needs), and the coverage count sees a fallback.
TEST(PortGroups, UnnumberedMeasuredPortsFallBackToTheClass) {
  SKIP_WITHOUT_MEASURED_DATA();
  for (const char* name : {"skylake", "arrowlake"}) {
    const cpu_model& cpu = test_cpu(name);
    const port_model pm = make_port_model(cpu);
    test::costed c = costed_function("pf_ports", cpu);
    ASSERT_TRUE(c.f) << name;
    const sched_info& s = c.sched[0];  // add rax, qword ptr [rdi]
    ASSERT_TRUE(s.valid && s.measured && s.measured.used()) << name;
    const bool numbered = std::string_view(name) == "skylake";
    EXPECT_EQ(map_port_terms(pm, *s.measured.used()).kind,
              numbered ? measured_ports::mapped : measured_ports::unmapped)
        << name;

    sched_info from_class = s;
    from_class.measured = {};
    port_groups got, llvm;
    insn_port_groups(pm, *c.f->binary->target, c.f->insns[0], s, got);
    insn_port_groups(pm, *c.f->binary->target, c.f->insns[0], from_class, llvm);
    ASSERT_FALSE(got.empty()) << name;
    // The class's masks, none loaded more than the class loads it.
    auto within = [](const port_groups& a, const port_groups& b) {
      if (a.size() != b.size()) return false;
      for (size_t k = 0; k < a.size(); ++k)
        if (a[k].allowed != b[k].allowed || a[k].uops > b[k].uops) return false;
      return true;
    };
    EXPECT_EQ(within(got, llvm), !numbered) << name;
    EXPECT_EQ(build_sched_infos(*c.f, cpu, &pm)[0].llvm_ports, !numbered) << name;
  }
}

// The measured throughputs are 32-bit floats, a little off the fractions
// they stand for: 0.2f is just above a fifth, 0.333f just below a third. One
// micro-operation over five (three) ports already keeps each port busy for
// that throughput, so it takes no floor and the bound is exactly 1/5 (1/3).
TEST(PortGroups, FloatThroughputsOfOneUopOverItsPorts) {
  struct row {
    const char* cpu;
    float tp;
    const char* term;
    const char* resource;
    double bound;
  };
  const row rows[] = {
      {"alderlake", 0.2f, "p0156B", "00_01_05_06_11", 1.0 / 5},
      {"skylake", 0.333f, "p015", "Port015", 1.0 / 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.term);
    const cpu_model& cpu = llvm_only_cpu(r.cpu);
    const port_model pm = make_port_model(cpu);
    test::costed c = costed_function("pf_add", cpu);
    ASSERT_TRUE(c.f);
    sched_info s = c.sched[0];  // add rax, 1
    ASSERT_TRUE(s.valid);
    form_record record;
    record.plain.uops = 1;
    record.plain.tp = r.tp;
    record.plain.ports = {port_term{1, r.term}};
    s.measured = measured_form{};
    s.measured.record = &record;
    port_groups got;
    insn_port_groups(pm, *c.f->binary->target, c.f->insns[0], s, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].allowed, mask_named(cpu, pm, r.resource));
    EXPECT_EQ(got[0].uops, 1.0);
    EXPECT_EQ(port_bound(pm, got).bound, r.bound);
  }
}

TEST(PortGroups, NothingWithoutPortsOrCosts) {
  test::costed c = costed_function("pf_add", test_cpu("skylake"));
  const port_model pm = make_port_model(test_cpu("skylake"));
  port_groups got;
  insn_port_groups(pm, *c.f->binary->target, c.f->insns[0], sched_info{}, got);
  EXPECT_TRUE(got.empty());
  const port_model none = make_port_model(test_cpu("k8"));
  insn_port_groups(none, *c.f->binary->target, c.f->insns[0], c.sched[0], got);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace qelt
