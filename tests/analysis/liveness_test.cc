// Liveness, pressure, available registers and dead results of small
// assembled functions.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analyse_func.h"
#include "analysis/callee_writes.h"
#include "binary/decode/decode.h"
#include "binary/object/function_names.h"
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
  analyse_func(test::caches_of(*(f).binary), f);
  EXPECT_TRUE(f.blocks.empty());
  EXPECT_TRUE(f.loops.empty());
  EXPECT_EQ(f.gpr_avail + f.vec_avail + f.mask_avail, 0u);
  EXPECT_TRUE(f.regs_touched.empty());
}

// A direct call to a function of the same object defines only the
// call-clobbered registers that the callee, and what it calls or jumps to,
// may write; any callee whose writes are not known keeps the whole set.
TEST(LocalCalls, DefineWhatTheCalleeWrites) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_local_calls.o"));
  struct expect {
    const char* callee;
    const char* writes;  // "?" when not known
  };
  for (const expect& e : {expect{"lc_leaf", "rax flags"}, expect{"lc_chain", "rax r9 flags"},
                          expect{"lc_tail", "rax r11 flags"}, expect{"lc_guard", "flags"},
                          expect{"lc_indirect", "?"}, expect{"lc_cycle", "?"},
                          expect{"lc_outside", "?"}, expect{"lc_to_end", "r8 r11 flags"}}) {
    const symbol* s = function_by_name(bin, e.callee);
    ASSERT_NE(s, nullptr) << e.callee;
    const std::optional<reg_set> w = callee_clobbers(test::caches_of(bin), s->section, s->address);
    EXPECT_EQ(w ? test::units_text(bin, *w) : "?", e.writes) << e.callee;
    // The caller's r10 lives across the call exactly when the callee's
    // writes are known (none of them writes r10).
    auto caller = test::analysed(bin, std::string("call_") + e.callee);
    ASSERT_TRUE(caller);
    ASSERT_EQ(caller->insns.size(), 4u);
    EXPECT_EQ(dead_text(*caller), w ? ". . . ." : "D . . .") << e.callee;
  }
}

// What a callee writes is the same whether its callers ask before anything
// decoded it (a pass of its own reads it), after the run analysed it (its
// own decode is read), or after the run analysed only a part of it, or all
// of it in AT&T syntax.
TEST(LocalCalls, SameWritesWhateverDecodedTheCalleeFirst) {
  const std::pair<const char*, const char*> expected[] = {
      {"lc_leaf", "rax flags"},   {"lc_chain", "rax r9 flags"}, {"lc_tail", "rax r11 flags"},
      {"lc_guard", "flags"},      {"lc_indirect", "?"},         {"lc_cycle", "?"},
      {"lc_outside", "?"},        {"lc_to_end", "r8 r11 flags"}, {"lc_after", "r8"},
      {"call_lc_chain", "rax r9 r10 flags"}};
  enum class first { nothing, whole, part, att };
  for (first order : {first::nothing, first::whole, first::part, first::att}) {
    SCOPED_TRACE(static_cast<int>(order));
    std::unique_ptr<binary> bin = test::load_fresh("an_local_calls.o");
    ASSERT_NE(bin, nullptr);
    const analysis_caches& caches = test::caches_of(*bin);
    for (const symbol& s : bin->symbols) {
      if (!s.is_function || order == first::nothing) continue;
      // The first instruction alone: a call of lc_chain, an xor of lc_tail.
      const uint64_t hi = order == first::part ? s.address + 5 : s.address + s.size;
      auto f = decode_func(*bin, s.section, s.address, hi, s.name, order == first::att);
      analyse_func(caches, *f);
    }
    for (const auto& [name, writes] : expected) {
      const symbol* s = function_by_name(*bin, name);
      ASSERT_NE(s, nullptr) << name;
      const std::optional<reg_set> w = callee_clobbers(caches, s->section, s->address);
      EXPECT_EQ(w ? test::units_text(*bin, *w) : "?", writes) << name;
    }
  }
}

// gcc's -fipa-ra loop: it keeps x and the end pointer in r10 and r11 across
// the calls to its static leaf, which writes only rax (the other values sit
// in argument registers, which the call reads anyway). With every
// call-clobbered register defined by the call, the two writes before the
// loop (mov r10d, 3; lea r11) would be dead.
TEST(LocalCalls, GccKeepsValuesAcrossALeafCall) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_local_calls_gcc.o"));
  auto f = test::analysed(bin, "ipa_loop");
  ASSERT_TRUE(f);
  size_t dead = 0, calls = 0;
  for (const insn& in : f->insns) {
    dead += in.has(insn_flag::dead) ? 1 : 0;
    if (!in.has(insn_flag::call)) continue;
    ++calls;
    const std::string live = " " + test::units_text(bin, in.live_after) + " ";
    for (const char* kept : {"rcx", "rdx", "rsi", "r8", "r9", "r10", "r11"})
      EXPECT_NE(live.find(std::string(" ") + kept + " "), std::string::npos)
          << kept << " in " << live;
  }
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(dead, 0u);
}

// gcc keeps the pointer that the landing pad deletes in rbp across the call
// that may throw (mov rbp, rax; call consume), and nothing on the normal
// path reads it again: the exception tables' edge from the call to its pad
// keeps it live, in the object (through the tables' relocations) and in the
// linked library. The pad itself is reached; the padding after the returns
// is not.
TEST(Liveness, LandingPadReadsAcrossTheCall) {
  for (const char* fixture : {"an_unwind.o", "an_unwind.so"}) {
    SCOPED_TRACE(fixture);
    ASSERT_SET_UP(const binary& bin, load_fixture(fixture));
    auto f = test::analysed(bin, "_Z8keep_alli");
    ASSERT_TRUE(f);
    const int rbp = bin.target->regs.find_unit("rbp");
    std::optional<uint32_t> copy, consume;
    for (uint32_t i = 0; i < f->insns.size(); ++i) {
      if (f->insns[i].text() == "mov rbp, rax") copy = i;
      if (f->insns[i].has(insn_flag::call) && copy && !consume) consume = i;
    }
    ASSERT_TRUE(copy && consume);
    EXPECT_FALSE(f->insns[*copy].has(insn_flag::dead));
    EXPECT_TRUE(f->insns[*consume].live_after.test_opt(rbp));
    // The pad: mov rbx, rax; jmp to the cold part, after the last return.
    const insn& pad = f->insns[f->insns.size() - 2];
    EXPECT_EQ(pad.text(), "mov rbx, rax");
    EXPECT_FALSE(pad.has(insn_flag::unreached));
    std::vector<std::string> unreached;
    for (const insn& in : f->insns)
      if (in.has(insn_flag::unreached)) unreached.emplace_back(in.text());
    EXPECT_EQ(unreached, std::vector<std::string>{"nop"});
  }
}

}  // namespace
}  // namespace qelt
