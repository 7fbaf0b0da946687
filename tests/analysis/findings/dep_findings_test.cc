// Register dependency findings on small assembled loops: redundant moves,
// mask round trips, merging and table-driven false dependencies, partial
// register writes, and the writer query they share.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/findings/dep_findings.h"
#include "core/fmt.h"
#include "support/findings_testing.h"

namespace qelt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::brief;
using test::fixture_func;

struct dep_case {
  const char* func;
  const char* cpu;
  const char* id;
  std::vector<std::string> expected;  // brief() of the findings with that id
};

class DepFindings : public ::testing::TestWithParam<dep_case> {};

TEST_P(DepFindings, RaisedExactlyWhere) {
  const dep_case& c = GetParam();
  EXPECT_EQ(test::brief_findings("fi_deps.o", c.func, c.cpu, {c.id}), c.expected)
      << c.func << " on " << c.cpu;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, DepFindings,
    ::testing::Values(
        dep_case{"rm_dead", "x86-64", "redundant-move", {"redundant-move info @1"}},
        dep_case{"rm_approx", "x86-64", "redundant-move", {}},
        dep_case{"rm_reverse", "x86-64", "redundant-move", {"redundant-move info @2"}},
        dep_case{"rm_between", "x86-64", "redundant-move", {}},
        dep_case{"rm_width", "x86-64", "redundant-move", {}},
        dep_case{"mr_round", "x86-64", "mask-roundtrip", {"mask-roundtrip info @1"}},
        dep_case{"mr_other_class", "x86-64", "mask-roundtrip", {}},
        dep_case{"mr_rewritten", "x86-64", "mask-roundtrip", {}},
        dep_case{"fd_cvt", "x86-64", "false-dep", {"false-dep warn @1"}},
        dep_case{"fd_cvt_zeroed", "x86-64", "false-dep", {}},
        dep_case{"fd_vcvt", "x86-64", "false-dep", {}},
        dep_case{"fd_vsqrt", "x86-64", "false-dep", {"false-dep warn @1"}},
        dep_case{"fd_vsqrt_same", "x86-64", "false-dep", {}},
        dep_case{"fd_popcnt", "skylake", "false-dep", {"false-dep warn @1"}},
        dep_case{"fd_popcnt", "znver4", "false-dep", {}},
        dep_case{"fd_popcnt_same", "skylake", "false-dep", {}},
        dep_case{"fd_tzcnt", "haswell", "false-dep", {"false-dep warn @1"}},
        dep_case{"fd_tzcnt", "znver5", "false-dep", {"false-dep warn @1"}},
        dep_case{"fd_tzcnt", "skylake", "false-dep", {}},
        dep_case{"fd_vpermd", "alderlake", "false-dep", {"false-dep warn @1"}},
        dep_case{"fd_vpermd", "skylake", "false-dep", {}},
        dep_case{"pr_carried", "x86-64", "partial-reg", {"partial-reg warn @1"}},
        dep_case{"pr_same_pass", "x86-64", "partial-reg", {"partial-reg info @2"}},
        dep_case{"pr_zeroed", "x86-64", "partial-reg", {}},
        // sete dl after a compare of dl: the flags already wait for rdx.
        dep_case{"pr_flags", "x86-64", "partial-reg", {}},
        dep_case{"pr_flags_other", "x86-64", "partial-reg", {"partial-reg warn @2"}}),
    [](const auto& info) {
      std::string n = std::string(info.param.func) + "_" + info.param.cpu;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

std::string addr_of(const func& f, uint32_t i) { return format("{:#x}", f.insns[i].address); }

TEST(DepFindings, Messages) {
  auto on = [](const char* name, const char* cpu, const char* id) {
    return test::messages_of("fi_deps.o", name, cpu, id);
  };
  EXPECT_THAT(on("rm_dead", "x86-64", "redundant-move"),
              ElementsAre("mov in a loop: r8 is dead afterwards"));
  auto rev = fixture_func("fi_deps.o", "rm_reverse");
  EXPECT_THAT(on("rm_reverse", "x86-64", "redundant-move"),
              ElementsAre("mov in a loop: reverses the copy at " + addr_of(*rev, 1) +
                          ", rdi already holds rsi"));
  auto mr = fixture_func("fi_deps.o", "mr_round");
  EXPECT_THAT(on("mr_round", "x86-64", "mask-roundtrip"),
              ElementsAre("k1 -> rax -> k2 (kmovw at " + addr_of(*mr, 3) +
                          "): converted out of and back into mask registers in a loop"));
  // Registers are named as the instruction accesses them, not by their units
  // (zmm0, rax), which a CPU may lack or the instruction not touch.
  EXPECT_THAT(on("rm_dead_narrow", "haswell", "redundant-move"),
              ElementsAre("movaps in a loop: xmm2 is dead afterwards",
                          "mov in a loop: r8d is dead afterwards"));
  EXPECT_THAT(on("fd_cvt", "haswell", "false-dep"),
              ElementsAre("cvtsi2sd merges into the upper lanes of xmm0, whose value comes from "
                          "the previous iteration: a loop-carried false dependency; zero xmm0 "
                          "first (vxorps) or merge into a dead register"));
  EXPECT_THAT(on("fd_popcnt32", "skylake", "false-dep"),
              ElementsAre("popcnt has a false dependency on its destination eax on skylake "
                          "(false-deps-popcnt); here it is loop-carried, serialising iterations; "
                          "break it with a zero idiom on eax"));
  EXPECT_THAT(on("fd_popcnt", "skylake", "false-dep"),
              ElementsAre("popcnt has a false dependency on its destination rax on skylake "
                          "(false-deps-popcnt); here it is loop-carried, serialising iterations; "
                          "break it with a zero idiom on rax"));
  EXPECT_THAT(on("fd_tzcnt", "znver5", "false-dep"),
              ElementsAre("tzcnt has a false dependency on its destination rax on znver5 (Zen 5 "
                          "TZCNT/BLS* dependency); here it is loop-carried, serialising "
                          "iterations; break it with a zero idiom on rax"));
  EXPECT_THAT(on("pr_carried", "x86-64", "partial-reg"),
              ElementsAre("mov writes the low 8 bits of rax and merges with its previous value "
                          "(loop-carried); zero rax first or write the 32-bit register (movzx)"));
  EXPECT_THAT(on("pr_same_pass", "x86-64", "partial-reg"),
              ElementsAre("mov writes the low 8 bits of rax and merges with its previous value; "
                          "zero rax first or write the 32-bit register (movzx)"));
}

// After an indirect jump nothing is known to be live, so a move whose
// destination liveness calls dead is not called redundant for it.
TEST(DepFindings, NoDeadClaimWithApproximateControlFlow) {
  auto f = fixture_func("fi_deps.o", "rm_approx");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->cfg_approximate);
  ASSERT_FALSE(f->insns[1].live_after.test_opt(f->binary->target->regs.find_unit("r8")));
  auto cpu = test::cpu_named(*f, "x86-64");
  EXPECT_THAT(test::with_id(test::findings_on(test::region_of(f), *cpu),
                               "redundant-move"),
              IsEmpty());
}

// One instruction that matches two rows of the table gets one finding per
// row, in table order.
TEST(DepFindings, OneFindingPerMatchingRow) {
  auto f = fixture_func("fi_deps.o", "fd_tzcnt");
  auto cpu = test::cpu_named(*f, "haswell");
  region_analysis ra = test::region_of(f);
  cpu_result out = test::plain_result(ra, *cpu);
  finding_ctx c{ra,  *f, *f->binary->target, f->binary->target->regs, *cpu, *cpu->traits,
                out, true, nullptr, ra.insns};
  check_false_deps(c, false_dep_table[1]);
  check_false_deps(c, false_dep_table[7]);
  ASSERT_EQ(out.findings.size(), 2u);
  EXPECT_THAT(out.findings[0].message, ::testing::HasSubstr("(false-deps-lzcnt-tzcnt)"));
  EXPECT_THAT(out.findings[1].message, ::testing::HasSubstr("(Zen 5 TZCNT/BLS* dependency)"));
}

TEST(NearestWriter, AnswersByLoopOrder) {
  auto f = fixture_func("fi_deps.o", "fd_cvt_zeroed");  // xorps xmm0; cvtsi2sd xmm0; addsd xmm1
  ASSERT_TRUE(f);
  const auto& regs = f->binary->target->regs;
  const unsigned xmm0 = unsigned(regs.find_unit("zmm0"));
  const unsigned xmm1 = unsigned(regs.find_unit("zmm1"));
  const unsigned xmm7 = unsigned(regs.find_unit("zmm7"));
  // The zero idiom before the cvtsi2sd breaks the chain.
  EXPECT_EQ(nearest_writer(f->insns, f->loops, 2, xmm0), writer_kind::zero_idiom);
  // The addsd writes xmm1 only at itself: previous iteration.
  EXPECT_EQ(nearest_writer(f->insns, f->loops, 3, xmm1), writer_kind::loop_carried);
  // Read by the addsd after the cvtsi2sd wrote it.
  EXPECT_EQ(nearest_writer(f->insns, f->loops, 3, xmm0), writer_kind::same_pass);
  // With no writer before the xorps, the last writer of the loop decides.
  EXPECT_EQ(nearest_writer(f->insns, f->loops, 1, xmm0), writer_kind::loop_carried);
  EXPECT_EQ(nearest_writer(f->insns, f->loops, 1, xmm7), writer_kind::none);
  // Outside any loop, or past the function: nothing.
  EXPECT_EQ(nearest_writer(f->insns, f->loops, 0, xmm0), writer_kind::none);
  EXPECT_EQ(nearest_writer(f->insns, f->loops, 999, xmm0), writer_kind::none);
}

// A write of CH is one of bits 8-15, not of the low 8 bits.
TEST(PartialReg, NamesTheHighByte) {
  EXPECT_THAT(test::messages_of("fi_scalar.o", "pr_high", "x86-64", "partial-reg"),
              ::testing::ElementsAre("mov writes the high 8 bits (ch, bits 8-15) of rcx and "
                                     "merges with its previous value; zero rcx first or write "
                                     "the 32-bit register (movzx)"));
}

}  // namespace
}  // namespace qelt
