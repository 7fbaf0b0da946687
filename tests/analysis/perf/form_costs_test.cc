// The cost records of instruction forms: a record taken from a cache that
// other instructions, other units and other threads filled is the record
// the instruction makes alone, and a fused pair's producer keeps only what
// the jump does not take. Built into a ThreadSanitizer configuration by CI.
#include "analysis/perf/form_costs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/port_model.h"
#include "binary/object/binary.h"
#include "perf_testing.h"

namespace qelt {
namespace {

constexpr const char* cpus[] = {"skylake", "icelake-server", "alderlake", "znver3", "znver5",
                                "bdver4"};

std::string describe(const sched_info& s) {
  return absl::StrCat(s.valid, "/", s.uops, "/", s.latency, "/", s.rthroughput, "/",
                      s.sched_class, "/", bool(s.measured));
}

std::string describe(const form_cost& c) {
  std::string out = c.every_count ? "every " + describe(*c.every_count) : "-";
  for (const port_group& g : c.groups) absl::StrAppend(&out, " ", g.allowed, ":", g.uops);
  absl::StrAppend(&out, " fused ", c.fused_uops, " cap ", c.capped_uops, " floor ",
                  c.floor_throughput, "@", c.floor_key != nullptr, " tp ", c.rthroughput,
                  " flags ", c.borrowed, c.no_cost, c.measured, c.data_dependent,
                  c.llvm_latency_only);
  return out;
}

std::string describe(const path_estimate& p) {
  std::string out = absl::StrCat(p.bound, " ", std::string(limiter_name(p.limiter)), " ", p.latency, " ",
                                 p.ports, " ", p.dispatch, " [", p.busiest_ports, "] [",
                                 p.floor_form, "] ", p.uops_per_iter, " ", p.fused_per_iter);
  for (double u : p.busiest_uops) absl::StrAppend(&out, " ", u);
  for (const port_load& l : p.port_loads) absl::StrAppend(&out, " ", std::string(l.unit), "=", l.load);
  for (uint32_t k : p.per_count_excluded) absl::StrAppend(&out, " rep", k);
  for (uint32_t k : p.llvm_data_dependent) absl::StrAppend(&out, " dd", k);
  return out;
}

// Each instruction's record, from one cache filled in the order given and
// from a cache of its own, is the same.
TEST(FormCosts, SharedCacheGivesEachInstructionItsOwnRecord) {
  for (const char* name : cpus) {
    const cpu_model& cpu = test::test_cpu(name);
    const port_model pm = make_port_model(cpu);
    test::costed c = test::costed_function("forms", cpu, "fc_forms.o");
    ASSERT_NE(c.f, nullptr);
    const target& t = *c.f->binary->target;
    const size_t n = c.f->insns.size();
    std::vector<std::string> alone(n);
    for (size_t k = 0; k < n; ++k) {
      form_cost_cache own(cpu, pm);
      alone[k] = describe(form_cost_of(own, t, c.f->insns[k], c.sched[k]));
    }
    form_cost_cache forward(cpu, pm), backward(cpu, pm);
    for (size_t k = 0; k < n; ++k)
      EXPECT_EQ(describe(form_cost_of(forward, t, c.f->insns[k], c.sched[k])), alone[k])
          << name << " insn " << k;
    for (size_t k = n; k-- > 0;)
      EXPECT_EQ(describe(form_cost_of(backward, t, c.f->insns[k], c.sched[k])), alone[k])
          << name << " insn " << k;
  }
}

// A thread keeps the records it found last: each comes from the cache it is
// asked of, even where a cache of another CPU model, or a gone one made at
// the same address, gave the same instruction a record before.
TEST(FormCosts, EachCacheHandsOutItsOwnRecords) {
  const cpu_model& skl = test::test_cpu("skylake");
  const cpu_model& zen = test::test_cpu("znver5");
  const port_model skl_pm = make_port_model(skl), zen_pm = make_port_model(zen);
  test::costed c = test::costed_function("forms", skl, "fc_forms.o");
  test::costed z = test::costed_function("forms", zen, "fc_forms.o");
  ASSERT_NE(c.f, nullptr);
  ASSERT_NE(z.f, nullptr);
  const target& t = *c.f->binary->target;
  auto holds = [](const form_cost_cache& cache, const form_cost* r) {
    for (const form_cost_cache::shard& sh : cache.shards)
      for (const auto& [key, record] : sh.records)
        if (record.get() == r) return true;
    return false;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::optional<form_cost_cache> a(std::in_place, skl, skl_pm);
    std::optional<form_cost_cache> b(std::in_place, zen, zen_pm);
    for (size_t k = 0; k < c.f->insns.size(); ++k) {
      const form_cost& ra = form_cost_of(*a, t, c.f->insns[k], c.sched[k]);
      const form_cost& rb = form_cost_of(*b, t, z.f->insns[k], z.sched[k]);
      EXPECT_TRUE(holds(*a, &ra)) << "insn " << k;
      EXPECT_TRUE(holds(*b, &rb)) << "insn " << k;
      form_cost_cache own(zen, zen_pm);
      EXPECT_EQ(describe(rb), describe(form_cost_of(own, t, z.f->insns[k], z.sched[k])))
          << "insn " << k;
    }
  }
}

// The string move and its rep form share an opcode: only the rep form
// takes what every count costs, and the bounds keep it to its
// micro-operations.
TEST(FormCosts, RepFormApartFromItsPlainForm) {
  const cpu_model& cpu = test::test_cpu("skylake");
  const port_model pm = make_port_model(cpu);
  test::costed c = test::costed_function("forms", cpu, "fc_forms.o");
  ASSERT_NE(c.f, nullptr);
  ASSERT_EQ(c.f->insns[0].inst.getOpcode(), c.f->insns[1].inst.getOpcode());
  form_cost_cache cache(cpu, pm);
  const target& t = *c.f->binary->target;
  const form_cost& plain = form_cost_of(cache, t, c.f->insns[0], c.sched[0]);
  const form_cost& rep = form_cost_of(cache, t, c.f->insns[1], c.sched[1]);
  EXPECT_FALSE(plain.every_count);
  EXPECT_EQ(plain.capped_uops, -1);
  ASSERT_TRUE(rep.every_count);
  EXPECT_EQ(rep.capped_uops, std::max<int16_t>(rep.every_count->uops, 0));
  EXPECT_EQ(rep.every_count->latency, 0);
}

port_groups groups_of(std::initializer_list<port_group> g) { return port_groups(g); }

TEST(FormCosts, FusedProducerKeepsWhatTheJumpDoesNotTake) {
  struct row {
    const char* what;
    bool memory;
    port_groups producer, jump, kept;
  };
  const row rows[] = {
      {"register compare: all goes", false, groups_of({{0x3, 1}}), groups_of({{0x1, 1}}), {}},
      {"load kept, ALU on the jump's port dropped", true, groups_of({{0x3, 1}, {0xc, 1}}),
       groups_of({{0x1, 1}}), groups_of({{0xc, 1}})},
      {"jump without ports: nothing dropped", true, groups_of({{0x3, 1}, {0xc, 0.5}}), {},
       groups_of({{0x3, 1}, {0xc, 0.5}})},
  };
  for (const row& r : rows) {
    insn producer;
    producer.has_memory = r.memory;
    const port_groups got = fused_producer_groups(producer, r.producer, r.jump);
    ASSERT_EQ(got.size(), r.kept.size()) << r.what;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].allowed, r.kept[k].allowed) << r.what;
      EXPECT_EQ(got[k].uops, r.kept[k].uops) << r.what;
    }
  }
}

// Estimates of every unit on eight threads sharing each CPU's cache give
// what each estimate gives with a cache of its own.
TEST(FormCosts, EightThreadsSharingCachesMatchOwnCaches) {
  struct item {
    const test::costed* c;
    size_t unit;
  };
  std::vector<test::costed> funcs;
  std::vector<port_model> pms;
  for (const char* name : cpus) pms.push_back(make_port_model(test::test_cpu(name)));
  for (const char* name : cpus) {
    const cpu_model& cpu = test::test_cpu(name);
    funcs.push_back(test::costed_function("forms", cpu, "fc_forms.o"));
    ASSERT_NE(funcs.back().f, nullptr);
  }
  std::vector<item> items;
  std::vector<std::string> alone;
  for (size_t i = 0; i < funcs.size(); ++i)
    for (size_t u = 0; u < funcs[i].units.size(); ++u) {
      const test::costed& c = funcs[i];
      items.push_back({&c, u});
      std::string d;
      for (const path_estimate& p :
           estimate(*c.f, c.units[u], test::test_cpu(cpus[i]), pms[i], c.sched).paths)
        d += describe(p) + "\n";
      alone.push_back(d);
    }
  ASSERT_FALSE(items.empty());

  std::vector<std::unique_ptr<form_cost_cache>> caches;
  for (size_t i = 0; i < funcs.size(); ++i)
    caches.push_back(std::make_unique<form_cost_cache>(test::test_cpu(cpus[i]), pms[i]));
  constexpr size_t rounds = 16;
  std::vector<std::string> shared(items.size() * rounds);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < shared.size();) {
      const size_t i = k % items.size();
      const item& it = items[i];
      const size_t cpu_index = size_t(it.c - funcs.data());
      std::string d;
      for (const path_estimate& p :
           estimate(*it.c->f, it.c->units[it.unit], it.c->sched, *caches[cpu_index]).paths)
        d += describe(p) + "\n";
      shared[k] = d;
    }
  };
  {
    std::vector<std::jthread> pool;
    for (int w = 1; w < 8; ++w) pool.emplace_back(work);
    work();
  }
  for (size_t k = 0; k < shared.size(); ++k)
    ASSERT_EQ(shared[k], alone[k % items.size()]) << cpus[size_t(items[k % items.size()].c - funcs.data())];
}

}  // namespace
}  // namespace qelt
