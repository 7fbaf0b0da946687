// Vector unit findings: dirty upper state at calls, returns and jumps out
// and around legacy SSE, gathers, compress stores, what 512-bit code costs
// per CPU, and EVEX code without zmm.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fmt.h"
#include "support/findings_testing.h"

namespace qelt {
namespace {

using ::testing::ElementsAre;
using test::brief;
using test::fixture_func;

const std::vector<std::string_view> vector_ids = {
    "vzeroupper", "avx-sse-mix",       "gather",     "compress-store", "avx512-clock",
    "zmm-double-pumped", "zen5-model", "prefer-256", "evex-narrow"};

struct vector_case {
  const char* func;
  const char* cpu;
  std::vector<std::string> expected;  // brief() of the vector findings
};

class VectorFindings : public ::testing::TestWithParam<vector_case> {};

TEST_P(VectorFindings, RaisedExactlyWhere) {
  const vector_case& c = GetParam();
  EXPECT_EQ(test::brief_findings("fi_vector.o", c.func, c.cpu, vector_ids), c.expected)
      << c.func << " on " << c.cpu;
}

INSTANTIATE_TEST_SUITE_P(
    Code, VectorFindings,
    ::testing::Values(
        // Intel with the merge class warns; AMD with it informs; Zen 1 has no penalty.
        vector_case{"vz_call", "skylake", {"vzeroupper warn @1"}},
        vector_case{"vz_call", "znver4", {"vzeroupper info @1"}},
        vector_case{"vz_call", "znver1", {}},
        vector_case{"vz_cleaned", "skylake", {}},
        vector_case{"vz_xmm", "skylake", {}},
        vector_case{"vz_mix", "haswell",
                    {"avx-sse-mix warn @1", "vzeroupper warn @5", "vzeroupper warn @7"}},
        vector_case{"vz_mix", "znver4",
                    {"avx-sse-mix info @1", "vzeroupper info @5", "vzeroupper info @7"}},
        vector_case{"vz_mix", "znver1", {}},
        // A return of a ymm result and calls or tail jumps that pass ymm
        // arguments hand on upper halves that hold data: a vzeroupper would
        // destroy them, and the other side is vector code. Other dirty
        // registers change nothing: the state is the processor's, dirty
        // either way. A 128-bit VEX write zeroes its register's upper half
        // and leaves the state dirty.
        vector_case{"vz_ret_result", "skylake", {}},
        vector_case{"vz_ret_other", "skylake", {}},
        vector_case{"vz_pass_args", "skylake", {}},
        vector_case{"vz_narrowed", "skylake", {"vzeroupper warn @2"}},
        // Between functions of one binary: the helper reads ymm8-ymm10, its
        // callers read ymm8 and ymm9 after the call. The state that the
        // helper leaves stays dirty up to the caller's own vzeroupper; a
        // local function that reads no vector register is called dirty.
        vector_case{"vc_helper", "skylake", {}},
        vector_case{"vc_caller", "skylake", {}},
        vector_case{"vc_leaves_dirty", "skylake", {"vzeroupper warn @5"}},
        vector_case{"vc_scalar_call", "skylake", {"vzeroupper warn @1"}},
        vector_case{"vc_scalar", "skylake", {}},
        // Along control flow, not address order: the loop's call is clean on
        // every way in, although the 256-bit reload lies before it.
        vector_case{"vz_paths", "skylake", {}},
        vector_case{"vz_paths", "znver4", {}},
        vector_case{"vz_paths_dirty", "skylake", {"vzeroupper warn @5"}},
        // Downfall on Skylake; no fast gathers on Zen 4; fast and unaffected on Alder Lake.
        vector_case{"ga_four", "skylake", {"gather warn @0"}},
        vector_case{"ga_four", "znver4", {"gather warn @0"}},
        vector_case{"ga_four", "alderlake", {}},
        vector_case{"cs_forms", "znver4",
                    {"zmm-double-pumped info @0", "compress-store warn @1"}},
        vector_case{"cs_forms", "znver5", {"zen5-model info @0"}},
        vector_case{"cs_register", "znver4", {"zmm-double-pumped info @0"}},
        vector_case{"w512", "skylake-avx512", {"avx512-clock warn @1"}},
        vector_case{"w512", "znver4", {"zmm-double-pumped info @1"}},
        vector_case{"w512", "znver5", {"zen5-model info @1"}},
        vector_case{"w512", "icelake-server", {"prefer-256 info @1"}},
        vector_case{"w512", "alderlake", {}},
        vector_case{"evex256", "alderlake", {"evex-narrow info @1"}},
        vector_case{"evex256", "znver4", {"evex-narrow info @1"}}),
    [](const auto& info) {
      std::string n = std::string(info.param.func) + "_" + info.param.cpu;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

using test::messages;

TEST(DirtyUpperState, MessagesPerClass) {
  auto f = fixture_func("fi_vector.o", "vz_mix");
  ASSERT_TRUE(f);
  auto on = [&](const char* cpu_name) {
    auto cpu = test::cpu_named(*f, cpu_name);
    return messages(test::findings_on(test::region_of(f), *cpu));
  };
  EXPECT_THAT(on("haswell"),
              ::testing::IsSupersetOf(
                  {"3 legacy-SSE instruction(s) run while upper YMM/ZMM state is dirty: each "
                   "SSE<->AVX state transition costs ~70 cycles",
                   "ret with dirty upper YMM/ZMM state and no vzeroupper: SSE code on the other "
                   "side is penalised (each SSE<->AVX state transition costs ~70 cycles)"}));
  EXPECT_THAT(on("skylake"),
              ::testing::Contains("3 legacy-SSE instruction(s) run while upper YMM/ZMM state is "
                                  "dirty: each SSE instruction merges with (falsely depends on) "
                                  "the dirty upper bits"));
  EXPECT_THAT(on("x86-64"),
              ::testing::IsSupersetOf(
                  {"3 legacy-SSE instruction(s) run while upper YMM/ZMM state is dirty: "
                   "penalised on this CPU (state transition or per-instruction merge, "
                   "generation-dependent)",
                   "ret with dirty upper YMM/ZMM state and no vzeroupper: SSE code on the other "
                   "side is penalised (state transition or per-instruction merge, "
                   "generation-dependent)"}));
}

// The 256-bit instruction may lie outside the region; only the region's SSE
// instructions are counted, and the finding is on the first of them.
TEST(DirtyUpperState, CountsOnlyTheRegion) {
  auto f = fixture_func("fi_vector.o", "vz_mix");
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "skylake");
  auto found = test::findings_on(test::region_of(f, 2), *cpu);
  EXPECT_EQ(brief(*f, found, vector_ids),
            (std::vector<std::string>{"avx-sse-mix warn @4", "vzeroupper warn @5",
                                      "vzeroupper warn @7"}));
  EXPECT_THAT(test::with_id(found, "avx-sse-mix")[0].message,
              ::testing::StartsWith("2 legacy-SSE instruction(s)"));
}

TEST(VectorFindings, CountedMessages) {
  auto on = [](const char* name, const char* cpu_name, const char* id) {
    return test::messages_of("fi_vector.o", name, cpu_name, id);
  };
  EXPECT_THAT(on("ga_four", "skylake", "gather"),
              ElementsAre("4 instruction(s): the Gather Data Sampling (Downfall) microcode "
                          "mitigation adds gather latency not in the scheduling model (Intel: up "
                          "to 50% slower gather-heavy code); prefer loads + permutes"));
  EXPECT_THAT(on("ga_four", "znver4", "gather"),
              ElementsAre("4 instruction(s): gathers are slow on this CPU (LLVM tuning: no "
                          "fast-gather)"));
  EXPECT_THAT(on("cs_forms", "znver4", "compress-store"),
              ElementsAre(::testing::StartsWith("2 instruction(s): memory-destination COMPRESS "
                                                "is microcoded on Zen 4")));
  EXPECT_THAT(on("evex256", "znver4", "evex-narrow"),
              ElementsAre("AVX-512 (EVEX) code without zmm: vectors capped at 256 bits "
                          "(-mprefer-vector-width=256 default for this -march/-mtune?)"));
}

}  // namespace
}  // namespace qelt
