// The order of findings: by address, then errors before warnings before
// infos, then the order the checks ran in; and the degenerate inputs that
// must raise nothing; the per-opcode facts that checks keep from region to
// region.
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/findings/finding_context.h"
#include "analysis/findings/findings.h"
#include "analysis/findings/func_walks.h"
#include "llvm/MC/MCInst.h"
#include "support/findings_testing.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using ::testing::IsEmpty;
using test::brief;
using test::fixture_func;

TEST(SortFindings, AddressThenSeverityThenArrival) {
  std::vector<finding> v = {
      {"a", severity::info, 0x20, "1"}, {"b", severity::warn, 0x10, "2"},
      {"c", severity::info, 0x10, "3"}, {"d", severity::error, 0x10, "4"},
      {"e", severity::warn, 0x10, "5"}, {"f", severity::info, 0x08, "6"},
  };
  sort_findings(v);
  std::vector<std::string> order;
  for (const finding& x : v) order.push_back(std::string(x.id) + x.message);
  EXPECT_EQ(order, (std::vector<std::string>{"f6", "d4", "b2", "e5", "c3", "a1"}));
}

// The hits of a function-wide walk that lie in a region, whichever of the
// two lists is the shorter.
TEST(HitsIn, PositionsOfTheRegionsInstructions) {
  struct hits_case {
    std::vector<uint32_t> hits;
    std::vector<uint32_t> region;
    std::vector<size_t> want;
  };
  const hits_case cases[] = {
      {{}, {1, 2}, {}},
      {{3}, {}, {}},
      {{1, 4, 9}, {4}, {1}},                      // region shorter
      {{4}, {0, 1, 2, 3, 4, 5}, {0}},             // hits shorter
      {{0, 2, 4, 6, 8}, {1, 2, 3, 6, 7}, {1, 3}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {2, 5}, {2, 5}},  // many hits inside its span
      {{5, 6}, {0, 1, 2}, {}},                    // all after it
      {{0, 1}, {5, 9}, {}},                       // all before it
      {{2, 3, 4}, {1, 5}, {}},                    // inside its span, in none of it
  };
  for (const hits_case& c : cases)
    EXPECT_EQ(hits_in(std::span<const uint32_t>(c.hits), std::span<const uint32_t>(c.region),
                      [](uint32_t i) { return i; }),
              c.want)
        << ::testing::PrintToString(c.hits) << " in " << ::testing::PrintToString(c.region);
}

// Regions of one function that take their hits from one shared walk: one
// region per instruction finds, all together, what the whole function finds.
TEST(BuildFindings, RegionsShareTheFunctionsWalks) {
  for (const auto& [fixture, name, cpu_name] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"fi_vector.o", "vz_mix", "haswell"},
           {"fi_vector.o", "vz_call", "skylake"},
           {"fi_scalar.o", "sf_block", "x86-64"},
           {"fi_scalar.o", "sf_newest", "x86-64"}}) {
    SCOPED_TRACE(name);
    auto f = fixture_func(fixture, name);
    ASSERT_TRUE(f);
    auto cpu = test::cpu_named(*f, cpu_name);
    const std::vector<std::string_view> ids = {"vzeroupper", "store-forward"};
    const std::vector<std::string> whole = brief(*f, test::findings_on(test::region_of(f), *cpu), ids);
    ASSERT_FALSE(whole.empty());
    const func_walks walks = walk_func(*f, &test::caches_of(*f->binary));
    std::vector<std::string> pieces;
    for (uint32_t k = 0; k < f->insns.size(); ++k) {
      region_analysis ra = test::region_of(f, k, k + 1);
      cpu_result out = test::plain_result(ra, *cpu);
      build_findings(ra, out, &walks);
      for (const std::string& b : brief(*f, out.findings, ids)) pieces.push_back(b);
    }
    EXPECT_EQ(pieces, whole);
  }
}

// One MOV16ri in a loop carrying both a length-changing prefix and a
// loop-carried partial write: two warnings on one address, in check order.
TEST(BuildFindings, SeveralFindingsOnOneAddress) {
  auto f = fixture_func("fi_deps.o", "pr_mov16");
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "icelake-client");
  auto found = test::findings_on(test::region_of(f), *cpu);
  EXPECT_EQ(brief(*f, found, {"lcp-stall", "partial-reg"}),
            (std::vector<std::string>{"lcp-stall warn @1", "partial-reg warn @1"}));
  // Skylake exempts MOV16ri from the prefix stall.
  auto skl = test::cpu_named(*f, "skylake");
  EXPECT_EQ(brief(*f, test::findings_on(test::region_of(f), *skl),
                  {"lcp-stall", "partial-reg"}),
            (std::vector<std::string>{"partial-reg warn @1"}));
}

// Whatever the checks append, the result is sorted; the errors of an
// instruction come before its warnings.
TEST(BuildFindings, ResultIsSorted) {
  auto f = fixture_func("fi_deps.o", "pr_mov16");
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "icelake-client");
  region_analysis ra = test::region_of(f);
  cpu_result out = test::plain_result(ra, *cpu);
  test::edit_costs(out, [](std::vector<sched_info>& s) { s[1].valid = false; });
  build_findings(ra, out);
  EXPECT_EQ(brief(*f, out.findings, {"no-sched-data", "lcp-stall", "partial-reg"}),
            (std::vector<std::string>{"no-sched-data error @1", "lcp-stall warn @1",
                                      "partial-reg warn @1"}));
  for (size_t k = 1; k < out.findings.size(); ++k) {
    const finding& a = out.findings[k - 1];
    const finding& b = out.findings[k];
    EXPECT_TRUE(a.addr < b.addr || (a.addr == b.addr && a.severity >= b.severity));
  }
}

TEST(BuildFindings, NothingFromEmptyOrBrokenInputs) {
  auto f = fixture_func("fi_vector.o", "vz_mix");
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "haswell");
  region_analysis ra = test::region_of(f);

  region_analysis empty = ra;
  empty.insns.clear();
  empty.units.clear();
  cpu_result a = test::plain_result(empty, *cpu);
  build_findings(empty, a);
  // The function walk of the dirty-state check still runs, but raises only
  // on the region's instructions.
  EXPECT_THAT(a.findings, IsEmpty());

  // Region indices past the function's end are refused as a whole.
  region_analysis corrupt = ra;
  corrupt.insns.push_back(uint32_t(f->insns.size() + 5));
  cpu_result b = test::plain_result(corrupt, *cpu);
  build_findings(corrupt, b);
  EXPECT_THAT(b.findings, IsEmpty());

  // No CPU model, no function: nothing, and no crash.
  cpu_result c;
  build_findings(ra, c);
  EXPECT_THAT(c.findings, IsEmpty());
  region_analysis no_func;
  cpu_result d = test::plain_result(ra, *cpu);
  build_findings(no_func, d);
  EXPECT_THAT(d.findings, IsEmpty());

  // Costs missing altogether read as invalid: errors, never a read past the end.
  cpu_result e;
  e.cpu = cpu.get();
  build_findings(ra, e);
  EXPECT_FALSE(test::with_id(e.findings, "no-sched-data").empty());
}

// The checks that read nothing of the CPU run once for a region's models,
// which take their findings: each model's findings, and their order, must
// be those that all checks run for that model alone give, whichever model
// stood in for the CPU-blind ones.
TEST(BuildFindings, CpuBlindChecksSharedAcrossModels) {
  struct fn {
    const char* fixture;
    const char* name;
  };
  const fn fns[] = {{"fi_loops.o", "sp_loop"},  {"fi_loops.o", "cl_indirect"},
                    {"fi_loops.o", "la_off"},   {"fi_deps.o", "mr_round"},
                    {"fi_deps.o", "pr_mov16"},  {"fi_deps.o", "rm_reverse"},
                    {"fi_scalar.o", "sf_loop"}, {"fi_scalar.o", "pr_high"},
                    {"fi_vector.o", "vz_mix"}};
  size_t blind_found = 0;
  for (const fn& x : fns) {
    SCOPED_TRACE(x.name);
    auto f = fixture_func(x.fixture, x.name);
    ASSERT_TRUE(f);
    const region_analysis ra = test::region_of(f);
    std::vector<std::unique_ptr<cpu_model>> cpus;
    for (const char* n : {"znver4", "skylake", "x86-64", "alderlake"})
      cpus.push_back(test::cpu_named(*f, n));
    const func_walks walks = walk_func(*f, nullptr);
    const region_findings blind = find_cpu_blind(ra, *cpus[0], &walks);
    for (const auto& list : blind.of_check) blind_found += list.size();
    for (const auto& cpu : cpus) {
      SCOPED_TRACE(cpu->name);
      cpu_result alone = test::plain_result(ra, *cpu);
      cpu_result shared = test::plain_result(ra, *cpu);
      build_findings(ra, alone, &walks);
      build_findings(ra, shared, &walks, blind);
      EXPECT_EQ(brief(*f, shared.findings), brief(*f, alone.findings));
      EXPECT_EQ(test::messages(shared.findings), test::messages(alone.findings));
    }
  }
  // The fixtures raise findings of the CPU-blind checks.
  EXPECT_GT(blind_found, 0u);
}

// What the checks that read the CPU find of a region before they look at
// it is made once for the region's models, by whichever model asks first:
// every model, in either order, must find what it finds alone, although the
// models answer differently (the exempt imm16 moves, the false-dependency
// rows, gathers, compress stores, the cost of an LEA, microcode).
TEST(BuildFindings, RegionFactsSharedAcrossModels) {
  struct fn {
    const char* fixture;
    const char* name;
  };
  const fn fns[] = {{"fi_scalar.o", "lcp_forms"}, {"fi_scalar.o", "dv_carried"},
                    {"fi_scalar.o", "dv_guarded"}, {"fi_model.o", "sl_lea"},
                    {"fi_deps.o", "fd_tzcnt"},     {"fi_vector.o", "ga_four"},
                    {"fi_vector.o", "cs_forms"},   {"fi_vector.o", "w512"}};
  const char* names[] = {"icelake-client", "skylake", "haswell", "znver4", "znver5", "alderlake"};
  std::set<std::string> differing;  // functions whose models do not all agree
  for (const fn& x : fns) {
    SCOPED_TRACE(x.name);
    auto f = fixture_func(x.fixture, x.name);
    ASSERT_TRUE(f);
    const region_analysis ra = test::region_of(f);
    std::vector<std::unique_ptr<cpu_model>> cpus;
    for (const char* n : names) cpus.push_back(test::cpu_named(*f, n));
    const func_walks walks = walk_func(*f, nullptr);
    // Three cycles of latency and six uops on every instruction: an LEA is
    // slow where the CPU says so and a loop's instructions are microcoded
    // by every model's own threshold.
    auto costed = [&](const cpu_model& cpu) {
      cpu_result r = test::plain_result(ra, cpu);
      test::edit_costs(r, [](std::vector<sched_info>& costs) {
        for (sched_info& s : costs) {
          s.latency = 3;
          s.uops = 6;
        }
      });
      return r;
    };
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(reversed ? "reversed" : "in order");
      const region_findings blind = find_cpu_blind(ra, *cpus[0], &walks);
      std::set<std::vector<std::string>> answers;
      for (size_t k = 0; k < cpus.size(); ++k) {
        const cpu_model& cpu = *cpus[reversed ? cpus.size() - 1 - k : k];
        SCOPED_TRACE(cpu.name);
        cpu_result alone = costed(cpu);
        cpu_result shared = costed(cpu);
        build_findings(ra, alone, &walks);
        build_findings(ra, shared, &walks, blind);
        EXPECT_EQ(brief(*f, shared.findings), brief(*f, alone.findings));
        EXPECT_EQ(test::messages(shared.findings), test::messages(alone.findings));
        answers.insert(brief(*f, alone.findings));
      }
      if (answers.size() > 1) differing.insert(x.name);
    }
  }
  // Each kind of fact is one some models act on and others do not.
  EXPECT_EQ(differing, (std::set<std::string>{"lcp_forms", "dv_carried", "sl_lea", "fd_tzcnt",
                                              "ga_four", "cs_forms", "w512", "dv_guarded"}));
}

// A check's facts of an opcode hold for the name table they were made from:
// asked with another table (another target), the same opcode is looked at
// again under its name there.
TEST(OpcodeFacts, HoldOnlyForTheirNameTable) {
  target a, b;
  a.opcode_names = {"NOP", "ADD16ri"};
  b.opcode_names = {"NOP", "ADD32ri", "MOV64rr"};
  const func f;
  const region_analysis ra;
  const cpu_model cpu;
  const cpu_traits traits;
  cpu_result out;
  const finding_ctx on_a{ra, f, a, a.regs, cpu, traits, out, true, nullptr, {}};
  const finding_ctx on_b{ra, f, b, b.regs, cpu, traits, out, true, nullptr, {}};
  insn in;
  llvm::MCInst mi;
  mi.setOpcode(1);
  in.inst = mi;
  int looked = 0;
  auto sixteen = [&](std::string_view name) {
    ++looked;
    return name.find("16") != std::string_view::npos;
  };
  opcode_name_facts facts;
  EXPECT_TRUE(opcode_fact(on_a, in, facts, sixteen));
  EXPECT_TRUE(opcode_fact(on_a, in, facts, sixteen));
  EXPECT_EQ(looked, 1);  // kept
  EXPECT_FALSE(opcode_fact(on_b, in, facts, sixteen));
  EXPECT_FALSE(opcode_fact(on_b, in, facts, sixteen));
  EXPECT_EQ(looked, 2);
  EXPECT_TRUE(opcode_fact(on_a, in, facts, sixteen));
  EXPECT_EQ(looked, 3);
}

}  // namespace
}  // namespace qelt
