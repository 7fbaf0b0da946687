// Blocks, edges, exit live sets, block order and loops of small assembled
// functions.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analyse_func.h"
#include "analysis/blocks.h"
#include "analysis/loops.h"
#include "analysis/noreturn_calls.h"
#include "binary/object/function_names.h"
#include "support/cfg_checks.h"
#include "support/loaded.h"
#include "core/fmt.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

using test::load_fixture;

// "first-last", then " t<taken>", " f<fallthrough>" and " x" when leaving
// the function there needs registers; blocks joined by "; ".
std::string blocks_text(const func& f, const std::vector<reg_set>& exit_live) {
  std::string out;
  for (size_t b = 0; b < f.blocks.size(); ++b) {
    const block& bl = f.blocks[b];
    if (b) out += "; ";
    out += format("{}-{}", bl.first, bl.last);
    if (bl.taken) out += format(" t{}", *bl.taken);
    if (bl.fallthrough) out += format(" f{}", *bl.fallthrough);
    if (exit_live[b].any()) out += " x";
  }
  return out;
}

// "h<head> b<blocks> d<depth> p<parent> i|o" per loop, joined by "; ".
std::string loops_text(const func& f) {
  std::string out;
  for (size_t l = 0; l < f.loops.size(); ++l) {
    const loop& lp = f.loops[l];
    if (l) out += "; ";
    out += format("h{} b{} d{} p{} {}", lp.head, fmt::join(lp.blocks, ","), lp.depth,
                  lp.parent ? format("{}", *lp.parent) : "-", lp.innermost ? "i" : "o");
  }
  return out;
}

std::string innermost_text(const func& f) {
  std::string out;
  for (const insn& i : f.insns) {
    if (!out.empty()) out += ' ';
    out += i.innermost_loop ? format("{}", *i.innermost_loop) : "-";
  }
  return out;
}

struct cfg_case {
  const char* name;
  bool approximate;
  const char* blocks;
  const char* order;
  const char* loops;
  const char* innermost;
};

class Cfg : public ::testing::TestWithParam<cfg_case> {};

TEST_P(Cfg, BlocksEdgesAndLoops) {
  const cfg_case& c = GetParam();
  ASSERT_SET_UP(const binary& bin, load_fixture("an_cfg.o"));
  auto f = test::decode_named(bin, c.name);
  ASSERT_TRUE(f);
  std::vector<reg_set> exit_live = build_blocks(*f);
  find_loops(*f);
  test::check_cfg_invariants(*f);
  EXPECT_EQ(f->cfg_approximate, c.approximate);
  EXPECT_EQ(blocks_text(*f, exit_live), c.blocks);
  EXPECT_EQ(format("{}", fmt::join(f->block_order, ",")), c.order);
  EXPECT_EQ(loops_text(*f), c.loops);
  EXPECT_EQ(innermost_text(*f), c.innermost);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, Cfg,
    ::testing::Values(
        // A jcc to the very next instruction: one edge, counted once.
        cfg_case{"cf_jcc_next", false, "0-1 t1 f1; 2-2", "0,1", "", "- - -"},
        // A conditional jump and a tail jump to another function; the call
        // in between splits nothing.
        cfg_case{"cf_tail", false, "0-1 f1 x; 2-4 x", "0,1", "", "- - - - -"},
        cfg_case{"cf_indirect", true, "0-1 t2 f1; 2-2; 3-3", "0,2,1", "", "- - - -"},
        cfg_case{"cf_ud2", false, "0-1 t2 f1; 2-2; 3-3", "0,2,1", "", "- - - -"},
        // A jump into the middle of an instruction leaves the function.
        cfg_case{"cf_mid_insn", false, "0-1 f1 x; 2-3", "0,1", "", "- - - -"},
        cfg_case{"cf_self", false, "0-1 t0 f1; 2-2", "0,1", "h0 b0 d1 p- i", "0 0 -"},
        // Two back edges into one head make one loop.
        cfg_case{"cf_continue", false, "0-0 f1; 1-3 t1 f2; 4-5 t1 f3; 6-6", "0,1,2,3",
                 "h1 b1,2 d1 p- i", "- 0 0 0 0 0 -"},
        // Entered at its test at the bottom: the test block is the head.
        cfg_case{"cf_bottom_test", false, "0-1 t2; 2-2 f2; 3-4 t1 f3; 5-5", "0,3,1,2",
                 "h2 b1,2 d1 p- i", "- - 0 0 0 -"},
        // An outer loop around two sibling loops.
        cfg_case{"cf_nested", false, "0-0 f1; 1-1 f2; 2-4 t2 f3; 5-6 t3 f4; 7-9 t1 f5; 10-10",
                 "0,1,2,3,4,5", "h1 b1,2,3,4 d1 p- o; h2 b2 d2 p0 i; h3 b3 d2 p0 i",
                 "- 0 1 1 1 2 2 0 0 0 -"},
        // A cycle entered at both blocks is no natural loop.
        cfg_case{"cf_irreducible", false, "0-1 t2 f1; 2-3 t2; 4-5 t1 f3; 6-6", "0,1,2,3", "",
                 "- - - - - - -"},
        // Padding after the return is never walked and sorts last.
        cfg_case{"cf_padding", false, "0-0; 1-2", "0,3", "", "- - -"},
        // A spin loop nothing reaches is still a loop, walked on its own.
        cfg_case{"cf_spin", false, "0-0; 1-2 t1", "1,0", "h1 b1 d1 p- i", "- 0 0"},
        // The loop behind a spin loop that only enters itself is still found.
        cfg_case{"cf_spin_behind", false, "0-0; 1-2 t1 f2; 3-5 t4 f3; 6-6 t2; 7-7", "4,0,1,3,2",
                 "h1 b1 d1 p- i; h2 b2,3 d1 p- i", "- 0 0 1 1 1 1 -"},
        // Unreachable code after the return is walked before the entry.
        cfg_case{"cf_unreachable", false, "0-0; 1-1 f2; 2-4 t2 f3; 5-5", "3,0,1,2",
                 "h2 b2 d1 p- i", "- - 0 0 0 -"}),
    [](const auto& info) { return std::string(info.param.name); });

struct noreturn_case {
  const char* fixture;
  const char* name;
  const char* blocks;
  const char* loops;
};

class NoReturnCalls : public ::testing::TestWithParam<noreturn_case> {};

// A call to a function that never returns ends its block without a
// successor, so the code after it starts a block of its own and no loop runs
// through the call.
TEST_P(NoReturnCalls, EndTheirBlock) {
  const noreturn_case& c = GetParam();
  ASSERT_SET_UP(const binary& bin, load_fixture(c.fixture));
  auto f = test::decode_named(bin, c.name);
  ASSERT_TRUE(f);
  std::vector<reg_set> exit_live = build_blocks(*f);
  find_loops(*f);
  test::check_cfg_invariants(*f);
  EXPECT_EQ(blocks_text(*f, exit_live), c.blocks);
  EXPECT_EQ(loops_text(*f), c.loops);
}

INSTANTIATE_TEST_SUITE_P(
    Callees, NoReturnCalls,
    ::testing::Values(
        // Named by relocation: _Unwind_Resume, abort, and std::__throw_length_error
        // by its demangled name.
        noreturn_case{"an_noreturn.o", "nr_resume", "0-1 f1; 2-3; 4-5 t1", ""},
        noreturn_case{"an_noreturn.o", "nr_plain", "0-1 f1; 2-5 t1", "h1 b1 d1 p- i"},
        noreturn_case{"an_noreturn.o", "nr_abort", "0-1 t2 f1; 2-2; 3-3", ""},
        noreturn_case{"an_noreturn.o", "nr_throw", "0-0 f1; 1-1; 2-3 t1 f3; 4-4", ""},
        // Through the PLT, by the raw names of the stubs.
        noreturn_case{"an_noreturn.so", "nr_resume", "0-1 f1; 2-3; 4-5 t1", ""},
        noreturn_case{"an_noreturn.so", "nr_plain", "0-1 f1; 2-5 t1", "h1 b1 d1 p- i"},
        noreturn_case{"an_noreturn.so", "nr_abort", "0-1 t2 f1; 2-2; 3-3", ""},
        noreturn_case{"an_noreturn.so", "nr_throw", "0-0 f1; 1-1; 2-3 t1 f3; 4-4", ""},
        // By the symbol at the target; a call to address 0 names nothing and
        // falls through as any call does.
        noreturn_case{"an_noreturn", "nr_abort", "0-1 t2 f1; 2-2; 3-3", ""},
        noreturn_case{"an_noreturn", "nr_resume", "0-1 f1; 2-5 t1", "h1 b1 d1 p- i"},
        noreturn_case{"an_noreturn", "nr_throw", "0-0 f1; 1-3 t1 f2; 4-4", "h1 b1 d1 p- i"}),
    [](const auto& info) {
      std::string n = std::string(info.param.fixture) + "_" + info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A callee that only its DWARF marks noreturn ends the block of its call as
// the listed names do, called directly or through the PLT; its returning
// twin leaves the failure block inside the loop.
TEST(NoReturnCalls, FromDwarf) {
  for (const char* fixture : {"an_noreturn_dw", "an_noreturn_dw.so"}) {
    ASSERT_SET_UP(const binary& bin, load_fixture(fixture));
    auto fatal = test::decode_named(bin, "nrd_loop_fatal");
    auto report = test::decode_named(bin, "nrd_loop_report");
    ASSERT_TRUE(fatal && report);
    analyse_func(test::caches_of(*(*fatal).binary), *fatal);
    analyse_func(test::caches_of(*(*report).binary), *report);
    EXPECT_TRUE(fatal->insns[2].has(insn_flag::noreturn)) << fixture;
    EXPECT_FALSE(report->insns[2].has(insn_flag::noreturn)) << fixture;
    ASSERT_EQ(fatal->loops.size(), 1u) << fixture;
    EXPECT_FALSE(fatal->insns[2].innermost_loop.has_value()) << fixture;
    ASSERT_EQ(report->loops.size(), 1u) << fixture;
    EXPECT_TRUE(report->insns[2].innermost_loop.has_value()) << fixture;
  }
}

// Functions of the binary that never return, known from their code alone:
// a call to one ends its block, so the call on the loop's way out leaves the
// loop. A function that returns on one of its paths keeps its call inside.
// In the object the assembler resolves the calls; in the shared library they
// go through the PLT to the library's own functions.
TEST(NoReturnCalls, FromTheCode) {
  for (const char* fixture : {"an_noreturn_local.o", "an_noreturn_local.so"}) {
    SCOPED_TRACE(fixture);
    ASSERT_SET_UP(const binary& bin, load_fixture(fixture));
    auto never = [&](const char* name) {
      const symbol* s = function_by_name(bin, name);
      return s != nullptr && never_returns(test::caches_of(bin), s->section, s->address);
    };
    EXPECT_TRUE(never("fail_hard"));
    EXPECT_TRUE(never("fail_again"));
    EXPECT_FALSE(never("may_fail"));
    EXPECT_FALSE(never("loop_fails"));
    EXPECT_TRUE(never("fail_after"));
    EXPECT_TRUE(never("fail_to_end"));
    auto fails = test::decode_named(bin, "loop_fails");  // 4: call fail_again
    auto may = test::decode_named(bin, "loop_may_fail");  // 4: call may_fail
    ASSERT_TRUE(fails && may);
    analyse_func(test::caches_of(*(*fails).binary), *fails);
    analyse_func(test::caches_of(*(*may).binary), *may);
    EXPECT_TRUE(fails->insns[4].has(insn_flag::noreturn));
    EXPECT_FALSE(fails->insns[4].innermost_loop.has_value());
    ASSERT_EQ(fails->loops.size(), 1u);
    EXPECT_FALSE(may->insns[4].has(insn_flag::noreturn));
    EXPECT_TRUE(may->insns[4].innermost_loop.has_value());
  }
}

// Answers that rest on a guess (code deeper than calls are followed, a cycle
// of calls) are not kept, so asking again walks the code again, read then
// from what its first walks decoded: the answers stay those of the bytes,
// a jump into the middle of an instruction included. In order: deep_0 is
// too deep to reach abort; deep_2 is not, and once it is known, deep_0
// reaches it.
TEST(NoReturnCalls, AskedAgain) {
  for (const char* fixture : {"an_noreturn_local.o", "an_noreturn_local.so"}) {
    SCOPED_TRACE(fixture);
    ASSERT_SET_UP(const binary& bin, load_fixture(fixture));
    const analysis_caches& caches = test::caches_of(bin);
    const std::pair<const char*, bool> asked[] = {
        {"deep_0", false}, {"deep_1", false}, {"deep_0", false}, {"deep_2", true},
        {"deep_0", true},  {"cyc_a", true},   {"cyc_b", true},   {"cyc_a", true},
        {"cyc_b", true},   {"mid_trap", true}, {"mid_ret", false}, {"mid_trap", true},
        {"mid_ret", false}, {"mid_trap", true}, {"mid_ret", false}};
    for (const auto& [name, never] : asked) {
      const symbol* s = function_by_name(bin, name);
      ASSERT_NE(s, nullptr) << name;
      EXPECT_EQ(never_returns(caches, s->section, s->address), never) << name;
    }
    // The calls of mid_trap and mid_ret to themselves (2: call).
    auto trap = test::decode_named(bin, "mid_trap");
    auto ret = test::decode_named(bin, "mid_ret");
    ASSERT_TRUE(trap && ret);
    analyse_func(test::caches_of(*(*trap).binary), *trap);
    analyse_func(test::caches_of(*(*ret).binary), *ret);
    ASSERT_TRUE(trap->insns[2].has(insn_flag::call) && ret->insns[2].has(insn_flag::call));
    EXPECT_TRUE(trap->insns[2].has(insn_flag::noreturn));
    EXPECT_FALSE(ret->insns[2].has(insn_flag::noreturn));
  }
}

// An answer that rested on a guess and is given again without a walk is the
// one a walk would give now: once code that its walk could not follow is
// known, asking again reaches it. deep_8 is where the walk from deep_0 stops
// (known from deep_8 itself), deep_4 one it passes through; asked first,
// either makes deep_0 known. Each order starts from a fresh load.
TEST(NoReturnCalls, GuessedAnswerAskedAgain) {
  using asked = std::vector<std::pair<const char*, bool>>;
  const asked orders[] = {
      {{"deep_0", false}, {"deep_0", false}, {"deep_8", true}, {"deep_0", true}},
      {{"deep_0", false}, {"deep_1", false}, {"deep_4", true}, {"deep_1", true},
       {"deep_0", true}},
      {{"deep_8", true}, {"deep_0", true}},
      {{"deep_1", false}, {"deep_0", false}, {"deep_1", false}, {"deep_0", false}},
  };
  for (const char* fixture : {"an_noreturn_local.o", "an_noreturn_local.so"}) {
    for (const asked& order : orders) {
      SCOPED_TRACE(fixture);
      const std::unique_ptr<binary> bin = test::load_fresh(fixture);
      ASSERT_NE(bin, nullptr);
      const analysis_caches& caches = test::caches_of(*bin);
      std::string seen;
      for (const auto& [name, never] : order) {
        const symbol* s = function_by_name(*bin, name);
        ASSERT_NE(s, nullptr) << name;
        seen += std::string(" ") + name;
        EXPECT_EQ(never_returns(caches, s->section, s->address), never) << seen;
      }
    }
  }
}

TEST(Cfg, BottomTestedLoopStartsBelowItsHead) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_cfg.o"));
  auto f = test::decode_named(bin, "cf_bottom_test");
  ASSERT_TRUE(f);
  build_blocks(*f);
  find_loops(*f);
  ASSERT_EQ(f->loops.size(), 1u);
  const loop& lp = f->loops[0];
  EXPECT_EQ(lp.lo, f->insns[2].address);
  EXPECT_LT(lp.lo, f->insns[f->blocks[lp.head].first].address);
  EXPECT_EQ(lp.hi, f->insns[4].address + f->insns[4].length);
}

// The exit live set of a block that leaves the function is exactly the
// callee-saved and argument registers.
TEST(Cfg, ExitLiveSetOfATailJump) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_cfg.o"));
  auto f = test::decode_named(bin, "cf_tail");
  ASSERT_TRUE(f);
  std::vector<reg_set> exit_live = build_blocks(*f);
  const reg_model& m = bin.target->regs;
  EXPECT_EQ(exit_live[1], m.callee_saved | m.entry_live);
}

}  // namespace
}  // namespace qelt
