// Liveness, pressure, available registers and dead results of small
// assembled functions.
#include <string>

#include "analysis/analyse_func.h"
#include "support/insn_text.h"
#include "support/loaded.h"
#include "core/fmt.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

using test::load_fixture;

// "D" for a dead instruction, "." otherwise, blank-separated.
std::string dead_text(const func& f) {
  std::string out;
  for (const insn& i : f.insns) {
    if (!out.empty()) out += ' ';
    out += i.has(insn_flag::dead) ? "D" : ".";
  }
  return out;
}

std::string pressure_text(const func& f) {
  std::string out;
  for (const insn& i : f.insns) {
    if (!out.empty()) out += ' ';
    out += format("{}", i.live_gpr);
  }
  return out;
}

struct live_case {
  const char* name;
  const char* dead;
  const char* gpr_pressure;
  uint32_t gpr_avail;
  uint32_t vec_avail;
};

class Liveness : public ::testing::TestWithParam<live_case> {};

TEST_P(Liveness, DeadResultsPressureAndAvailableRegisters) {
  const live_case& c = GetParam();
  ASSERT_SET_UP(const binary& bin, load_fixture("an_live.o"));
  auto f = test::analysed(bin, c.name);
  ASSERT_TRUE(f);
  EXPECT_EQ(dead_text(*f), c.dead);
  EXPECT_EQ(pressure_text(*f), c.gpr_pressure);
  EXPECT_EQ(f->gpr_avail, c.gpr_avail);
  EXPECT_EQ(f->vec_avail, c.vec_avail);
  EXPECT_EQ(f->mask_avail, 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, Liveness,
    ::testing::Values(
        live_case{"lv_xor_unread", "D . .", "0 1 1", 15, 16},
        live_case{"lv_xor_read", ". . .", "1 2 1", 15, 16},
        // The flags the xor writes are read by sete.
        live_case{"lv_xor_flags", ". . .", "1 1 1", 15, 16},
        live_case{"lv_dead_load", "D . .", "1 1 0", 15, 16},
        // The return still sees the callee-saved rbx.
        live_case{"lv_callee_saved", ". .", "2 1", 15, 16},
        // A tail jump needs the argument registers, not r10.
        live_case{"lv_tail_arg", ". D .", "1 1 1", 15, 16},
        // Nothing is dead past an indirect jump.
        live_case{"lv_indirect", ". .", "1 1", 15, 16},
        live_case{"lv_side_effects", ". .", "0 0", 15, 16},
        // A register counts at the instruction that reads it last.
        live_case{"lv_pressure", ". . .", "3 2 1", 15, 16},
        live_case{"lv_evex", ". .", "0 0", 15, 32},
        live_case{"lv_vex", ". .", "0 0", 15, 16},
        // rbp as frame pointer is reserved and never counted.
        live_case{"lv_frame_pointer", ". . . . .", "0 0 1 1 1", 14, 16},
        live_case{"lv_apx", ". . .", "2 2 1", 31, 16},
        // The second block writes ecx and eax before it reads them: only
        // edx (and the return's registers) live into it, so the first
        // block's ecx is dead and its pressure stays low.
        live_case{"lv_two_blocks", "D . . . . .", "1 2 1 2 3 2", 15, 16},
        // No final return: the results live on as at a return.
        live_case{"lv_runs_off", "D . .", "1 2 1", 15, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Liveness, TailJumpKeepsArgumentLive) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_live.o"));
  auto f = test::analysed(bin, "lv_tail_arg");
  ASSERT_TRUE(f);
  const reg_model& m = bin.target->regs;
  EXPECT_TRUE(f->insns[0].live_after.test_opt(m.find_unit("rdi")));
  EXPECT_FALSE(f->insns[1].live_after.test_opt(m.find_unit("r10")));
  EXPECT_EQ(f->insns[2].live_after, m.callee_saved | m.entry_live);
}

TEST(Liveness, TouchedAndAllocatableRegisters) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_live.o"));
  auto f = test::analysed(bin, "lv_frame_pointer");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->frame_pointer);
  EXPECT_EQ(f->pushes, 1u);
  EXPECT_EQ(test::units_text(bin, f->regs_touched), "rax rbp rsp");
  EXPECT_EQ(test::units_text(bin, f->allocatable_touched), "rax");

  // A call's argument reads and clobbers do not count as touched.
  auto p = test::analysed(bin, "lv_pressure");
  ASSERT_TRUE(p);
  EXPECT_EQ(test::units_text(bin, p->allocatable_touched), "rax rsi rdi");
}

TEST(Liveness, EmptyFunctionStaysEmpty) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_live.o"));
  func f;
  f.binary = &bin;
  analyse_func(f);
  EXPECT_TRUE(f.blocks.empty());
  EXPECT_TRUE(f.loops.empty());
  EXPECT_EQ(f.gpr_avail + f.vec_avail + f.mask_avail, 0u);
  EXPECT_TRUE(f.regs_touched.empty());
}

}  // namespace
}  // namespace qelt
