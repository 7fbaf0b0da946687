// Scalar pipeline findings: microcoded instructions, the JCC erratum at each
// offset around a 32-byte boundary, length-changing prefixes, 64-bit
// divisions, slow LEAs, store forwarding and macro-fusion of loop jumps.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/findings/findings.h"
#include "core/fmt.h"
#include "support/findings_testing.h"

namespace qelt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::brief;
using test::fixture_func;

struct scalar_case {
  const char* fixture;
  const char* func;
  const char* cpu;
  const char* id;
  std::vector<std::string> expected;  // brief() of the findings with that id
};

class ScalarFindings : public ::testing::TestWithParam<scalar_case> {};

TEST_P(ScalarFindings, RaisedExactlyWhere) {
  const scalar_case& c = GetParam();
  EXPECT_EQ(test::brief_findings(c.fixture, c.func, c.cpu, {c.id}), c.expected)
      << c.func << " on " << c.cpu;
}

std::string case_name(const ::testing::TestParamInfo<scalar_case>& info) {
  std::string n = std::string(info.param.func) + "_" + info.param.cpu + "_" + info.param.id;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    Front, ScalarFindings,
    ::testing::Values(
        // ADD16ri, CMP16mi, MOV16ri, MOV16mi, IMUL16rri in the loop, ADD16ri after it;
        // ADD16ri8 never. MOV16ri is exempt on Skylake; AMD has no such stall.
        scalar_case{"fi_scalar.o", "lcp_forms", "icelake-client", "lcp-stall",
                    {"lcp-stall warn @1", "lcp-stall warn @2", "lcp-stall warn @4",
                     "lcp-stall warn @5", "lcp-stall warn @6", "lcp-stall info @9"}},
        scalar_case{"fi_scalar.o", "lcp_forms", "skylake", "lcp-stall",
                    {"lcp-stall warn @1", "lcp-stall warn @2", "lcp-stall warn @5",
                     "lcp-stall warn @6", "lcp-stall info @9"}},
        scalar_case{"fi_scalar.o", "lcp_forms", "znver4", "lcp-stall", {}},
        // Alder Lake's measured table shows ADD and CMP r16,imm16 stalling and
        // MOV r16,imm16 not: its MOV16ri is exempt too, its MOV16mi is not.
        scalar_case{"fi_scalar.o", "lcp_forms", "alderlake", "lcp-stall",
                    {"lcp-stall warn @1", "lcp-stall warn @2", "lcp-stall warn @5",
                     "lcp-stall warn @6", "lcp-stall info @9"}},
        // Shifts and rotates of 16-bit operands by an imm8 change no length:
        // only the ADD16ri of the loop stalls.
        scalar_case{"fi_scalar.o", "lcp_imm8", "icelake-client", "lcp-stall",
                    {"lcp-stall warn @4"}},
        // DIV64r in the loop, not DIV32r nor the one after the loop; the LEA with
        // base, index and displacement has plain costs of one cycle here, which
        // is not slow (the real costs are ModelledFindings').
        scalar_case{"fi_scalar.o", "dl_forms", "skylake", "div64", {"div64 info @2"}},
        // A dividend whose high half is the previous remainder needs the
        // 64-bit divide, whatever the operands' sizes.
        scalar_case{"fi_scalar.o", "dv_carried", "skylake", "div64", {}},
        scalar_case{"fi_scalar.o", "dl_forms", "skylake", "slow-lea", {}},
        scalar_case{"fi_scalar.o", "dl_forms", "icelake-client", "slow-lea", {}},
        // Behind clang's test of both operands' upper halves the 64-bit divide
        // runs only when it must; a test of one operand bypasses nothing.
        scalar_case{"fi_scalar.o", "dv_guarded", "skylake", "div64", {}},
        scalar_case{"fi_scalar.o", "dv_unguarded", "skylake", "div64", {"div64 info @6"}},
        // clang's unrolled loop: four bypassed divisions, in both layouts of the
        // test (je to the 32-bit divide, jne to the 64-bit one); gcc's plain one.
        scalar_case{"fi_div_clang.o", "dv_sum", "skylake", "div64", {}},
        scalar_case{"fi_div_gcc.o", "dv_sum_gcc", "skylake", "div64", {"div64 info @9"}},
        // With a divisor known to fit 32 bits clang tests the dividend alone.
        scalar_case{"fi_div_clang.o", "dv_sum_narrow", "skylake", "div64", {}},
        scalar_case{"fi_div_gcc.o", "dv_sum_narrow_gcc", "skylake", "div64", {"div64 info @10"}},
        scalar_case{"fi_scalar.o", "sf_block", "x86-64", "store-forward",
                    {"store-forward info @2"}},
        scalar_case{"fi_scalar.o", "sf_rsp_written", "x86-64", "store-forward", {}},
        scalar_case{"fi_scalar.o", "sf_newest", "x86-64", "store-forward",
                    {"store-forward info @2"}},
        scalar_case{"fi_scalar.o", "sf_slots", "x86-64", "store-forward",
                    {"store-forward info @2"}},
        scalar_case{"fi_scalar.o", "sf_after_write", "x86-64", "store-forward",
                    {"store-forward info @3"}},
        scalar_case{"fi_scalar.o", "sf_loop", "x86-64", "store-forward",
                    {"store-forward warn @2"}},
        scalar_case{"fi_scalar.o", "sf_next_block", "x86-64", "store-forward", {}},
        // Only while the store can be in flight: within the reorder buffer
        // (224 entries on Skylake, 512 on Alder Lake).
        scalar_case{"fi_scalar.o", "sf_near", "skylake", "store-forward",
                    {"store-forward info @10"}},
        scalar_case{"fi_scalar.o", "sf_far", "skylake", "store-forward", {}},
        scalar_case{"fi_scalar.o", "sf_far", "alderlake", "store-forward",
                    {"store-forward info @241"}},
        // A call between store and load: the store has retired, the callee
        // may have written the memory again.
        scalar_case{"fi_scalar.o", "sf_wider", "x86-64", "store-forward",
                    {"store-forward info @1"}},
        scalar_case{"fi_scalar.o", "sf_call", "x86-64", "store-forward", {}},
        // Skylake fuses any flag producer of the list, Zen 1 only CMP and TEST.
        scalar_case{"fi_scalar.o", "mf_dec", "skylake", "macro-fusion", {}},
        scalar_case{"fi_scalar.o", "mf_dec", "znver1", "macro-fusion", {"macro-fusion info @3"}},
        scalar_case{"fi_scalar.o", "mf_cmp", "znver1", "macro-fusion", {}},
        // OR and XOR fuse with the jump on Zen 3 and later only.
        scalar_case{"fi_scalar.o", "mf_or", "znver3", "macro-fusion", {}},
        scalar_case{"fi_scalar.o", "mf_or", "znver5", "macro-fusion", {}},
        scalar_case{"fi_scalar.o", "mf_xor", "znver4", "macro-fusion", {}},
        scalar_case{"fi_scalar.o", "mf_or", "znver2", "macro-fusion", {"macro-fusion info @4"}},
        scalar_case{"fi_scalar.o", "mf_xor", "skylake", "macro-fusion", {"macro-fusion info @4"}},
        scalar_case{"fi_scalar.o", "mf_xor", "alderlake", "macro-fusion",
                    {"macro-fusion info @4"}},
        scalar_case{"fi_scalar.o", "mf_apart", "skylake", "macro-fusion",
                    {"macro-fusion info @3"}},
        // Intel fuses no compare of memory with an immediate, no memory
        // destination, no dec before a jump that reads the carry; Zen 1
        // fuses the compare.
        scalar_case{"pf_fusion.o", "fu_cmp_mi", "skylake", "macro-fusion",
                    {"macro-fusion info @2"}},
        scalar_case{"pf_fusion.o", "fu_cmp_mi", "znver1", "macro-fusion", {}},
        scalar_case{"pf_fusion.o", "fu_sub_m", "rocketlake", "macro-fusion",
                    {"macro-fusion info @2"}},
        scalar_case{"pf_fusion.o", "fu_dec_jb", "rocketlake", "macro-fusion",
                    {"macro-fusion info @2"}},
        scalar_case{"pf_fusion.o", "fu_cmp_jb", "rocketlake", "macro-fusion", {}},
        scalar_case{"fi_jcc.o", "jc_cross6", "skylake", "jcc-erratum", {"jcc-erratum warn @22"}},
        scalar_case{"fi_jcc.o", "jc_fused_26", "skylake", "jcc-erratum", {}},
        scalar_case{"fi_jcc.o", "jc_fused_27", "skylake", "jcc-erratum",
                    {"jcc-erratum warn @23"}},
        scalar_case{"fi_jcc.o", "jc_fused_30", "skylake", "jcc-erratum",
                    {"jcc-erratum warn @26"}},
        scalar_case{"fi_jcc.o", "jc_fused_30", "znver4", "jcc-erratum", {}},
        scalar_case{"fi_jcc.o", "jc_mi_27", "skylake", "jcc-erratum", {"jcc-erratum warn @23"}},
        scalar_case{"fi_jcc.o", "jc_subm_27", "skylake", "jcc-erratum",
                    {"jcc-erratum warn @23"}},
        scalar_case{"fi_jcc.o", "jc_ret", "skylake", "jcc-erratum", {"jcc-erratum info @31"}}),
    case_name);

// A 2-byte jne at each offset from 0x1a to 0x22 of a 32-byte block: it ends
// on the boundary at 0x1e and crosses it at 0x1f; elsewhere nothing.
TEST(JccErratum, EachOffsetAroundTheBoundary) {
  for (int off = 26; off <= 34; ++off) {
    auto f = fixture_func("fi_jcc.o", format("jc_at_{}", off));
    ASSERT_TRUE(f);
    const uint32_t jne = 3 + uint32_t(off - 9);  // mov, dec, mov, the nops
    ASSERT_EQ(f->insns[jne].mnemonic(), "jne");
    ASSERT_EQ(f->insns[jne].address % 32, uint64_t(off % 32));
    for (const char* cpu_name : {"skylake", "znver4"}) {
      auto cpu = test::cpu_named(*f, cpu_name);
      auto found = test::with_id(test::findings_on(test::region_of(f), *cpu),
                                    "jcc-erratum");
      std::vector<std::string> messages;
      for (const finding& x : found) messages.push_back(x.message.substr(0, 11));
      std::vector<std::string> expected;
      if (std::string(cpu_name) == "skylake" && off == 30) expected = {"jne ends on"};
      if (std::string(cpu_name) == "skylake" && off == 31) expected = {"jne crosses"};
      EXPECT_EQ(messages, expected) << "offset " << off << " on " << cpu_name;
      for (const finding& x : found) {
        EXPECT_EQ(x.addr, f->insns[jne].address);
        EXPECT_EQ(x.severity, severity::warn);
      }
    }
  }
}

TEST(JccErratum, MessagesOfFusedPairsAndReturns) {
  auto first = [](const char* name) {
    auto f = fixture_func("fi_jcc.o", name);
    auto cpu = test::cpu_named(*f, "skylake");
    auto found = test::with_id(test::findings_on(test::region_of(f), *cpu),
                                  "jcc-erratum");
    return found.empty() ? std::string() : found[0].message;
  };
  EXPECT_EQ(first("jc_fused_27"),
            "macro-fused cmp+jcc ends on a 32-byte boundary: with the SKX102 microcode it is "
            "never cached in the uop cache (legacy decode, typically 0-3%, outliers ~10%); fix: "
            "-Wa,-mbranches-within-32B-boundaries");
  EXPECT_THAT(first("jc_fused_30"), ::testing::StartsWith("macro-fused cmp+jcc crosses a"));
  // Pairs the CPU does not fuse: the jump alone ends on the boundary.
  EXPECT_THAT(first("jc_mi_27"), ::testing::StartsWith("jne ends on a"));
  EXPECT_THAT(first("jc_subm_27"), ::testing::StartsWith("jne ends on a"));
  EXPECT_THAT(first("jc_cross6"), ::testing::StartsWith("jne crosses a"));
  EXPECT_THAT(first("jc_ret"), ::testing::StartsWith("ret ends on a"));
}

// In an object file whose text is aligned to 16, final addresses modulo 32
// and 64 are unknown: both alignment findings say so, and the erratum is an
// info even in a loop. Linked, the same code gets the plain texts.
TEST(AlignmentCaveat, ObjectFileAndExecutable) {
  for (const char* fixture : {"fi_caveat.o", "fi_caveat"}) {
    const bool object = std::string(fixture) == "fi_caveat.o";
    auto f = fixture_func(fixture, "_start");
    ASSERT_TRUE(f);
    auto cpu = test::cpu_named(*f, "skylake");
    auto found = test::findings_on(test::region_of(f), *cpu);
    auto jcc = test::with_id(found, "jcc-erratum");
    auto align = test::with_id(found, "loop-align");
    ASSERT_EQ(jcc.size(), 1u) << fixture;
    ASSERT_EQ(align.size(), 1u) << fixture;
    EXPECT_EQ(jcc[0].severity, object ? severity::info : severity::warn);
    EXPECT_EQ(align[0].severity, severity::info);
    if (object) {
      EXPECT_THAT(jcc[0].message, ::testing::EndsWith(
                                      "boundaries [object file: final address mod 32 unknown, "
                                      "section align 16]"));
      EXPECT_THAT(align[0].message, ::testing::EndsWith(
                                        "one line [object file: final address mod 64 unknown, "
                                        "section align 16]"));
    } else {
      EXPECT_THAT(jcc[0].message, ::testing::EndsWith("-Wa,-mbranches-within-32B-boundaries"));
      EXPECT_THAT(align[0].message, ::testing::EndsWith("-falign-loops=64 would fit one line"));
      EXPECT_THAT(align[0].message,
                  ::testing::StartsWith("48-byte loop at 0x200030 straddles a 64-byte line "
                                        "(starts at +48)"));
    }
  }
}

TEST(ScalarFindings, Messages) {
  auto message = [](const char* name, const char* cpu_name, const char* id) {
    auto f = fixture_func("fi_scalar.o", name);
    auto cpu = test::cpu_named(*f, cpu_name);
    auto found = test::with_id(test::findings_on(test::region_of(f), *cpu), id);
    return found.empty() ? std::string() : found[0].message;
  };
  EXPECT_EQ(message("lcp_forms", "skylake", "lcp-stall"),
            "add: length-changing prefix (66h + imm16) costs ~3 cycles in pre-decode whenever "
            "the legacy decoders handle it (uop-cache/LSD hits are free); use a 32-bit op or an "
            "imm8 form");
  EXPECT_EQ(message("dl_forms", "skylake", "div64"),
            "div: 64-bit division is slow on skylake (LLVM: idivq-to-divl); 32-bit divide if "
            "operands fit");
  auto sf = fixture_func("fi_scalar.o", "sf_newest");
  EXPECT_EQ(message("sf_newest", "x86-64", "store-forward"),
            format("4-byte load [rsp+10] is not contained in the store at {:#x} it overlaps: "
                   "store-to-load forwarding fails (~11-20 cycles)",
                   sf->insns[1].address));
  auto slots = fixture_func("fi_scalar.o", "sf_slots");
  EXPECT_EQ(message("sf_slots", "x86-64", "store-forward"),
            format("8-byte load [rsp-16] is not contained in the store at {:#x} it overlaps: "
                   "store-to-load forwarding fails (~11-20 cycles)",
                   slots->insns[1].address));
  EXPECT_EQ(message("mf_apart", "skylake", "macro-fusion"),
            "loop-closing jne follows mov: no macro-fusion with a flag producer (one extra uop "
            "per iteration)");
}

// Only a three-component LEA (base, index and displacement) whose costs give
// it three cycles or more is slow; the message gives the cycles of its costs.
TEST(SlowLea, ShapeAndLatency) {
  auto f = fixture_func("fi_scalar.o", "dl_forms");  // 4: lea rax, [rdi + rsi + 8]
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "skylake");
  region_analysis ra = test::region_of(f);
  for (int16_t latency : {2, 3, 4}) {
    cpu_result out = test::plain_result(ra, *cpu);
    test::edit_costs(out, [&](std::vector<sched_info>& s) {
      for (sched_info& x : s) x.latency = latency;
    });
    build_findings(ra, out);
    const auto found = test::with_id(out.findings, "slow-lea");
    if (latency < 3) {
      EXPECT_TRUE(found.empty()) << latency;
      continue;
    }
    EXPECT_EQ(brief(*f, found), (std::vector<std::string>{"slow-lea info @4"})) << latency;
    EXPECT_THAT(test::messages(found),
                ElementsAre(format("3-component LEA has {}-cycle latency on skylake (LLVM: "
                                   "slow-3ops-lea)",
                                   latency)));
  }
}

// The measured fused-domain slots decide over the micro-operations; only an
// instruction in a loop above the CPU's threshold counts.
TEST(Microcoded, ThresholdAndSlots) {
  auto f = fixture_func("fi_deps.o", "fd_vpermd");  // 0 mov, 1-3 vpermd, 4-5 vpaddd, 6 dec
  ASSERT_TRUE(f);
  auto cpu = test::cpu_named(*f, "skylake");
  ASSERT_EQ(cpu->traits->microcode_uops, 4u);
  region_analysis ra = test::region_of(f);
  cpu_result out = test::plain_result(ra, *cpu);
  test::edit_costs(out, [](std::vector<sched_info>& s) {
    s[0].uops = 9;  // outside the loop
    s[1].uops = 5;
    s[2].uops = 4;
    s[3].uops = 6;
    s[3].slots = 3;
    s[4].uops = 1;
    s[4].slots = 7;
    s[5].uops = 8;
    s[5].valid = false;
  });
  build_findings(ra, out);
  auto found = test::with_id(out.findings, "microcoded");
  EXPECT_EQ(brief(*f, found), (std::vector<std::string>{"microcoded warn @1", "microcoded warn @4"}));
  ASSERT_FALSE(found.empty());
  // The edited costs are no measurement, and the message says so.
  EXPECT_EQ(found[0].message,
            "vpermd: 5 uops on skylake (microcode-sequenced) inside a loop (not measured: "
            "micro-operations from LLVM's scheduling model)");
}

}  // namespace
}  // namespace qelt
