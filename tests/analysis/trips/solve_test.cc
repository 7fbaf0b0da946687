// The trip analysis of whole functions: one hand-written loop per case, so
// every count is exact, and each result checked against the record's
// invariants.
#include "analysis/trips/trips.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/trips/assumption.h"
#include "analysis/trips/rational.h"
#include "analysis/trips/trip_invariants.h"
#include "binary/dwarf/params.h"
#include "core/fmt.h"
#include "support/loaded.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

std::string rat(const rational& r) {
  return r.den == 1 ? format("{}", r.num) : format("{}/{}", r.num, r.den);
}

// "n + [0, 1]", "10", "n/4 + [0, 1]" with the reported input names.
std::string form_text(const func_trips& t, const sym_form& f) {
  std::string s;
  for (const sym_term& term : f.terms) {
    if (!s.empty()) s += " + ";
    const std::string name = term.input < t.inputs.size() ? t.inputs[term.input].name : "?";
    if (term.coef == rational{1, 1})
      s += name;
    else if (term.coef.num == 1)
      s += format("{}/{}", name, term.coef.den);
    else
      s += format("{}·{}", rat(term.coef), name);
  }
  const bool exact = f.lo == f.hi;
  if (exact && rational_is_zero(f.lo) && !s.empty()) return s;
  if (!s.empty()) s += " + ";
  s += exact ? rat(f.lo) : format("[{}, {}]", rat(f.lo), rat(f.hi));
  return s;
}

std::string poly_text(const func_trips& t, const std::optional<trip_poly>& p) {
  if (!p) return "-";
  if (p->empty()) return "0";
  std::string s;
  for (const trip_term& term : *p) {
    if (!s.empty()) s += " + ";
    s += rat(term.coef);
    for (uint32_t id : term.monomial) s += "·" + (id < t.inputs.size() ? t.inputs[id].name : "?");
  }
  return s;
}

// "scaling n + [0, 1]", "scaling ≤ n", "unknown: why", "unreached".
std::string trip_line(const func_trips& t, const loop_trip& r) {
  switch (r.kind) {
    case trip_kind::unreached: return "unreached";
    case trip_kind::unknown: return "unknown: " + r.why;
    default: break;
  }
  std::string s = format("{} {}", trip_kind_name(r.kind), r.early_exit ? "≤ " : "");
  if (!r.early_exit && !(r.least == r.most)) s += form_text(t, r.least) + " .. ";
  return s + form_text(t, r.most);
}

struct walked {
  std::unique_ptr<func> f;
  std::vector<bool> used;
  std::vector<std::string> lines;  // one per loop, in loop order
};

walked walk(std::string_view name, std::vector<assumption> assume = {},
            const char* fixture = "trip_loops.o", std::optional<std::vector<param>> given = {}) {
  walked w;
  const binary* loaded = test::load_fixture(fixture);
  if (!loaded) return w;
  const binary& bin = *loaded;
  w.f = test::analysed(bin, name);
  if (!w.f) return w;
  const std::vector<param> params = given ? *given : function_params(test::dwarf_of(*w.f), *w.f);
  walk_ctx ctx = test::walk_context(bin.target.get(), w.f.get());
  w.used = analyse_trips(ctx, params, assume);
  EXPECT_EQ(test::trip_invariant_faults(*w.f), "") << name;
  for (const loop_trip& r : w.f->trips.loops) w.lines.push_back(trip_line(w.f->trips, r));
  return w;
}

using lines = std::vector<std::string>;

TEST(TripSolver, CountsOfHandWrittenLoops) {
  const std::pair<const char*, lines> cases[] = {
      {"up_jne", {"scaling rdi"}},
      {"up_jl", {"scaling rdi + [0, 1]"}},
      {"up_jb", {"scaling rdi + [0, 1]"}},
      {"up_jae", {"scaling rdi + [1, 2]"}},
      {"down", {"scaling rdi"}},
      {"stride4", {"scaling rdi/4 + [0, 1]"}},
      {"const10", {"bounded 10"}},
      {"stack_counter", {"scaling rdi"}},
      {"two_exits", {"scaling rdi", "unreached"}},
      {"break_jmp", {"scaling ≤ rdi"}},
      {"no_exit", {"unknown: it has no exit"}},
      {"unknown_start", {"unknown: a counter's starting value is unknown"}},
      {"step0", {"unknown: its exits test values that change by non-constant steps"}},
      {"step_var", {"unknown: its exits test values that change by non-constant steps"}},
      {"nested", {"scaling rdi", "scaling rsi"}},
      {"triangular", {"scaling rdi", "unknown: varies across iterations of an enclosing loop"}},
      {"guarded", {"unreached"}},
      {"with_call", {"scaling rdi"}},
      {"strlen_loop", {"unknown: its exits test loaded data"}},
      {"jump_table", {"unknown: indirect jumps make the control flow approximate"}},
      {"close_exits", {"bounded 10", "scaling rdi"}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(walk(name).lines, want) << name;
}

// Counts that a run could contradict are never claimed: memory the loop or a
// call may write, frame addresses a call receives, orders between inputs
// without types, unsigned compares that wrap (not behind a guard that keeps
// a remainder from stepping below zero); and what stopped the walk is named.
// A parameter of 2 bytes (or 1) is counted at its width: from its own
// bytes, and from 32 bits only where the code's compiler takes it as widened
// by its caller; without its type the register is taken whole as before.
TEST(TripSolver, NarrowParametersAtTheirWidth) {
  auto narrow = [](uint8_t width, bool widened) {
    param p;
    p.name = "n";
    p.type_class = param_class::integer;
    p.reg = int16_t(test::load_fixture("trip_loops.o")->target->regs.find_unit("rsi"));
    p.width = width;
    p.widened_to_32 = widened;
    return std::vector<param>{p};
  };
  const std::tuple<const char*, std::optional<std::vector<param>>, lines> cases[] = {
      {"word_low", narrow(2, false), {"scaling n"}},
      {"word_low", narrow(2, true), {"scaling n"}},
      {"word_whole", narrow(2, false), {"unknown: its exits test loaded data"}},
      {"word_whole", narrow(2, true), {"scaling n"}},
      {"byte_of_counter", narrow(1, true), {"scaling n"}},
      {"byte_of_counter", narrow(1, false), {"scaling n"}},
      {"byte_of_counter", std::nullopt, {"bounded [1, 256]"}},
      {"acc_below", narrow(1, true), {"bounded [1, 7]"}},
      {"below_meets", narrow(1, false), {"bounded [1, 31]"}},
      {"below_meets", narrow(1, true), {"bounded [1, 31]"}},
  };
  for (const auto& [fn, params, want] : cases) {
    walked w = walk(fn, {}, "trip_loops.o", params);
    ASSERT_TRUE(w.f) << fn;
    EXPECT_EQ(w.lines, want) << fn << " " << (params ? int(params->front().width) : 0);
  }
}

// A TEST of a register with a mask of contiguous bits tells on each edge
// where the register's residue below the mask's top lies; a mask taken
// after it (n & 31) names what the edge left, and two ways that left
// different residues of n meet as one residue over both; a way that left
// none keeps the join from knowing more than the mask does.
TEST(TripSolver, MaskTestsNarrowTheResidueLaterMasksTake) {
  const std::pair<const char*, lines> cases[] = {
      {"mask_clear", {"bounded [1, 7]"}},
      {"mask_set", {"bounded [8, 31]"}},
      {"mask_join", {"bounded [1, 8]"}},
      {"mask_one_way", {"bounded [1, 32]"}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(walk(name).lines, want) << name;
}

// A branch narrows the register it compared along an edge into a block
// that another way reached first, where its state joins the one waiting
// there; a branch that narrows nothing joins its state as it is.
TEST(TripSolver, BranchesNarrowOnEdgesIntoJoins) {
  const std::pair<const char*, lines> cases[] = {
      {"narrow_at_join", {"bounded [1, 3]"}},
      {"no_narrow_at_join", {"bounded [1, 15]"}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(walk(name).lines, want) << name;
}

TEST(TripSolver, NoCountARunCouldContradict) {
  const std::pair<const char*, lines> cases[] = {
      {"bound_written", {"scaling [rsi]/2 + [0, 1]"}},
      {"bound_read", {"scaling [rsi] + [0, 1]"}},
      {"bound_call", {"unknown: its exits test loaded data"}},
      {"frame_escape", {"unknown: its exits test loaded data"}},
      {"frame_pointer_escape", {"unknown: its exits test loaded data"}},
      {"unordered_guard", {"scaling rdi"}},
      {"unsigned_wrap", {"unknown: its exits compare unsigned values that may wrap around"}},
      {"rem_down_guarded", {"bounded [1, 3]"}},
      {"rem_down_guarded32", {"bounded [1, 3]"}},
      {"rem_guard_rewritten", {"unknown: its exits compare unsigned values that may wrap around"}},
      {"rem_down_unguarded", {"unknown: its exits compare unsigned values that may wrap around"}},
      {"rem_guard_skips", {"unreached"}},
      {"neg_low_half", {"bounded [1, 536870912]"}},
      {"neg_low_half_below", {"bounded 4096"}},
      {"bound_idiv", {"unknown: its exits test the result of idiv"}},
      {"bound_returned", {"unknown: its exits test values a call returns"}},
      {"exit_invariant", {"unknown: its exits test values the loop does not change"}},
      {"mask_top_bits", {"scaling rdi/8 + [-7/8, 0]", "scaling rdi/8 + [-7/8, 0]"}},
      {"signed_half", {"scaling rdi/2 + [-1/2, 1]"}},
      {"stack_arg_nested", {"scaling [rsp+0x8]/4 + [0, 1]", "bounded 3"}},
      {"byte_counter", {"unknown: its exits test part of a register the loop changes"}},
      {"byte_loaded", {"unknown: its exits test loaded data"}},
      {"byte_wrap", {"bounded [1, 256]"}},
      {"byte_wrap_even", {"unknown: its exits test part of a register the loop changes"}},
      {"byte_wrap_rewritten", {"unknown: its exits test part of a register the loop changes"}},
      {"word_cmp_counter", {"bounded [1, 65536]"}},
      {"word_cmp_both_written", {"unknown: its exits test part of a register the loop changes"}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(walk(name).lines, want) << name;
}

TEST(TripSolver, GuardedInnerLoopsAddToTheMostPerCallOnly) {
  walked w = walk("guarded_inner");
  ASSERT_TRUE(w.f);
  ASSERT_EQ(w.lines, (lines{"scaling rdi", "scaling rsi"}));
  const func_trips& t = w.f->trips;
  // The inner loop (rows with bit 1 set) runs on some iterations only.
  const size_t inner = w.f->loops[0].depth == 2 ? 0 : 1;
  EXPECT_EQ(poly_text(t, t.loops[inner].per_call_least), "0");
  EXPECT_EQ(poly_text(t, t.loops[inner].per_call_most), "1·rdi·rsi");
  EXPECT_EQ(poly_text(t, t.loops[1 - inner].per_call_least), "1·rdi");
}

TEST(TripSolver, BlocksReachedOnlyOverARetreatingEdgeAreReached) {
  walked w = walk("retreat_only");
  ASSERT_TRUE(w.f);
  for (uint32_t b = 0; b < w.f->blocks.size(); ++b) EXPECT_EQ(w.f->trips.block_reached[b], 1) << b;
}

TEST(TripSolver, PerCallPolynomialsMultiplyDownTheNesting) {
  walked w = walk("nested");
  ASSERT_TRUE(w.f);
  ASSERT_EQ(w.f->trips.loops.size(), 2u);
  const func_trips& t = w.f->trips;
  ASSERT_EQ(t.inputs.size(), 2u);
  EXPECT_EQ(t.inputs[0].key, "rdi");
  EXPECT_EQ(t.inputs[1].key, "rsi");
  EXPECT_EQ(poly_text(t, t.loops[0].per_call_most), "1·rdi");
  EXPECT_EQ(poly_text(t, t.loops[1].per_call_least), "1·rdi·rsi");
  EXPECT_EQ(poly_text(t, t.loops[1].per_call_most), "1·rdi·rsi");
  // The unknown inner loop has none; its parent keeps its own.
  walked tri = walk("triangular");
  ASSERT_TRUE(tri.f);
  EXPECT_EQ(poly_text(tri.f->trips, tri.f->trips.loops[1].per_call_most), "-");
  EXPECT_EQ(poly_text(tri.f->trips, tri.f->trips.loops[0].per_call_most), "1·rdi");
}

TEST(TripSolver, EarlyExitLeastIsOne) {
  walked w = walk("break_jmp");
  ASSERT_TRUE(w.f);
  ASSERT_EQ(w.f->trips.loops.size(), 1u);
  const loop_trip& r = w.f->trips.loops[0];
  EXPECT_TRUE(r.early_exit);
  EXPECT_EQ(form_text(w.f->trips, r.least), "1");
  // A scaling polynomial uses only the input terms: the lower bound 1 has none.
  EXPECT_EQ(poly_text(w.f->trips, r.per_call_least), "0");
  EXPECT_EQ(poly_text(w.f->trips, r.per_call_most), "1·rdi");
}

TEST(TripSolver, AssumptionsFixInputs) {
  walked w = walk("up_jne", {{"rdi", 100}, {"x", 1}});
  ASSERT_TRUE(w.f);
  EXPECT_EQ(w.lines, lines{"bounded 100"});
  EXPECT_EQ(w.used, (std::vector<bool>{true, false}));
  EXPECT_TRUE(w.f->trips.inputs.empty());
  // The last of two items for one register counts; rsp never matches.
  walked two = walk("up_jne", {{"rdi", 7}, {"rdi", 12}, {"rsp", 3}});
  ASSERT_TRUE(two.f);
  EXPECT_EQ(two.lines, lines{"bounded 12"});
  EXPECT_EQ(two.used, (std::vector<bool>{true, true, false}));
  // -2^63 has no exact value: the register is unknown.
  walked low = walk("up_jne", {{"rdi", INT64_MIN}});
  ASSERT_TRUE(low.f);
  EXPECT_EQ(low.lines, lines{"unknown: its exits test loaded data"});
  EXPECT_EQ(low.used, std::vector<bool>{true});
  // A function without loops is not walked, and takes its assumptions the same.
  walked flat = walk("no_loop", {{"rdi", 5}, {"x", 1}, {"rsi", 2}});
  ASSERT_TRUE(flat.f);
  EXPECT_TRUE(flat.f->loops.empty());
  EXPECT_TRUE(flat.lines.empty());
  EXPECT_EQ(flat.used, (std::vector<bool>{true, false, true}));
}

// A record says that it rests on the assumed values alone only where an
// item fixed a register and no decision took a free input as large: the
// least of n and a fixed m is m only because n is taken as large.
TEST(TripSolver, RecordsThatRestOnTheAssumedValuesAlone) {
  struct fixed_case {
    const char* name;
    std::vector<assumption> assume;
    const char* fixture;
    lines want;
    std::vector<bool> fixed;
  };
  const fixed_case cases[] = {
      {"up_jne", {{"rdi", 100}}, "trip_loops.o", {"bounded 100"}, {true}},
      {"up_jne", {{"x", 100}}, "trip_loops.o", {"scaling rdi"}, {false}},
      {"const10", {}, "trip_loops.o", {"bounded 10"}, {false}},  // no item fixed a register
      {"const10", {{"rdi", 3}}, "trip_loops.o", {"bounded 10"}, {true}},
      {"sum_min", {{"m", 1000}}, "trip_corpus_o1.o", {"bounded 1000"}, {false}},
      {"sum_min", {{"n", 5}, {"m", 1000}}, "trip_corpus_o1.o", {"bounded 5"}, {true}},
      {"sum_min", {{"n", 0}, {"m", 1000}}, "trip_corpus_o1.o", {"unreached"}, {true}},
      {"sum_min", {{"m", 0}}, "trip_corpus_o1.o", {"unreached"}, {false}},
  };
  for (const fixed_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(c.assume.size()));
    walked w = walk(c.name, c.assume, c.fixture);
    ASSERT_TRUE(w.f);
    EXPECT_EQ(w.lines, c.want);
    std::vector<bool> fixed;
    for (const loop_trip& r : w.f->trips.loops) fixed.push_back(r.fixed_inputs);
    EXPECT_EQ(fixed, c.fixed);
  }
}

TEST(TripSolver, ReachedBlocksAndGuards) {
  walked g = walk("guarded");
  ASSERT_TRUE(g.f);
  const func_trips& t = g.f->trips;
  ASSERT_FALSE(g.f->loops.empty());
  EXPECT_EQ(t.block_reached[g.f->loops[0].head], 0);
  EXPECT_EQ(t.block_reached[0], 1);
  walked j = walk("jump_table");
  ASSERT_TRUE(j.f);
  EXPECT_EQ(j.f->trips.note, "indirect jumps make the control flow approximate");
}

TEST(TripSolver, IrreducibleFlowStaysSound) {
  walked w = walk("irreducible");
  ASSERT_TRUE(w.f);
  for (const std::string& l : w.lines) EXPECT_NE(l.find("unknown"), std::string::npos) << l;
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

// Compiled loops are checked on kind, names, the leading term and "≤" only:
// the constants around them are the compiler's choice.
bool has_line(const walked& w, std::string_view prefix, std::string_view part = "") {
  for (const std::string& l : w.lines)
    if (l.starts_with(prefix) && l.find(part) != std::string::npos) return true;
  return false;
}

TEST(TripSolver, CompiledLoopsAtO1) {
  const char* fx = "trip_corpus_o1.o";
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"add_arrays", "scaling n", ""},
      {"sum_range", "scaling ", "e/4"},
      {"find", "scaling ≤ n", ""},
      {"sum_vec", "scaling [p+0x8]:4", ""},
      {"list_sum", "unknown: its exits test loaded data", ""},
      {"strided", "unknown: its exits test values that change by non-constant steps", ""},
  };
  for (const auto& [fn, prefix, part] : cases) {
    walked w = walk(fn, {}, fx);
    ASSERT_EQ(w.lines.size(), 1u) << fn;
    EXPECT_TRUE(has_line(w, prefix, part)) << fn << ": " << w.lines[0];
  }
  walked s = walk("sum_range", {}, fx);
  ASSERT_TRUE(s.f);
  EXPECT_TRUE(has_line(s, "scaling ", "b")) << s.lines[0];
  walked fixed = walk("add_arrays", {{"n", 100}, {"x", 1}}, fx);
  ASSERT_TRUE(fixed.f);
  EXPECT_EQ(fixed.lines, lines{"bounded 100"});
  EXPECT_EQ(fixed.used, (std::vector<bool>{true, false}));
}

TEST(TripSolver, CompiledLoopsAtO3) {
  const char* fx = "trip_corpus_o3.o";
  walked add = walk("add_arrays", {}, fx);
  ASSERT_TRUE(add.f);
  EXPECT_TRUE(has_line(add, "scaling n/")) << ::testing::PrintToString(add.lines);
  EXPECT_TRUE(has_line(add, "bounded ")) << ::testing::PrintToString(add.lines);
  walked range = walk("sum_range", {}, fx);
  ASSERT_TRUE(range.f);
  EXPECT_TRUE(has_line(range, "scaling ", "e/")) << ::testing::PrintToString(range.lines);
  EXPECT_TRUE(has_line(walk("find", {}, fx), "scaling ≤ n"));
  EXPECT_TRUE(has_line(walk("sum_vec", {}, fx), "scaling [p+0x8]:4"));
  EXPECT_TRUE(has_line(walk("list_sum", {}, fx), "unknown: its exits test loaded data"));
}

}  // namespace
}  // namespace qelt

namespace qelt {

// The reports' text of a trip record (the test's own form_text and
// poly_text above share names with the texts' header).
std::string trip_text(const func_trips& ft, const loop_trip& t);

namespace {

// The texts of every loop of a compiled function, as the reports show them.
std::vector<std::string> texts(const walked& w) {
  std::vector<std::string> out;
  if (w.f)
    for (const loop_trip& r : w.f->trips.loops) out.push_back(trip_text(w.f->trips, r));
  return out;
}

bool any_text(const walked& w, std::string_view part) {
  for (const std::string& t : texts(w))
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// An answer that rests on the order of two inputs names it, and lists both
// inputs among the reported ones; one that needs no such order names none.
TEST(TripSolver, AnswersNameTheOrdersOfInputsTheyTake) {
  for (const char* fx : {"trip_corpus_o1.o", "trip_corpus_o3.o"}) {
    // The order reads as the compiled comparison was written.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"sum_min", "(taking n < m)", "(taking m > n)"},
        {"sum_max", "(taking n < m)", "(taking m > n)"},
        {"guard_above", "unreached (taking [a]:4 > lim)", "unreached (taking lim < [a]:4)"},
        {"guard_below", "(taking [a]:4 > lim)", "(taking lim < [a]:4)"},
        {"dot_min", "(taking [p+0x8]:4 < [q+0x8]:4)", "(taking [q+0x8]:4 > [p+0x8]:4)"},
    };
    for (const auto& [fn, part, other] : cases) {
      walked w = walk(fn, {}, fx);
      ASSERT_TRUE(w.f) << fn;
      EXPECT_TRUE(any_text(w, part) || any_text(w, other))
          << fx << " " << fn << ": " << ::testing::PrintToString(texts(w));
      for (const loop_trip& r : w.f->trips.loops)
        for (const input_order& o : r.assumes) {
          EXPECT_LT(o.smaller, w.f->trips.inputs.size()) << fn;
          EXPECT_LT(o.larger, w.f->trips.inputs.size()) << fn;
          EXPECT_NE(o.smaller, o.larger) << fn;
        }
    }
    for (const char* fn : {"inc_int", "sum_int", "rect", "mode_sum"}) {
      walked w = walk(fn, {}, fx);
      EXPECT_FALSE(any_text(w, "taking")) << fx << " " << fn << ": " << ::testing::PrintToString(texts(w));
    }
  }
}

// A fixed value replaces the order for the input it names: the least of n
// and a fixed m is decided without one.
TEST(TripSolver, AssumedValuesReplaceTheOrder) {
  walked w = walk("sum_min", {{"m", 1000}}, "trip_corpus_o1.o");
  ASSERT_TRUE(w.f);
  EXPECT_FALSE(any_text(w, "taking")) << ::testing::PrintToString(texts(w));
  EXPECT_TRUE(any_text(w, "1000")) << ::testing::PrintToString(texts(w));
  walked g = walk("guard_above", {{"lim", 5}}, "trip_corpus_o1.o");
  ASSERT_TRUE(g.f);
  EXPECT_FALSE(any_text(g, "taking")) << ::testing::PrintToString(texts(g));
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

// The inner loop of a matrix product runs from a start to an end pointer
// that both advance by a row on every outer iteration: its count is the
// same on each, n, and so the nest's per call is n³.
TEST(TripSolver, StartAndEndThatMoveTogetherGiveTheInvariantCount) {
  walked w = walk("mat_mul", {}, "trip_corpus_o1.o");
  ASSERT_TRUE(w.f);
  ASSERT_EQ(w.lines.size(), 3u);
  for (size_t l = 0; l < 3; ++l) {
    EXPECT_EQ(w.lines[l], "scaling n") << l;
    if (w.f->loops[l].depth == 3)
      EXPECT_EQ(poly_text(w.f->trips, w.f->trips.loops[l].per_call_most), "1·n·n·n");
  }
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

// The second corpus's shapes at the flags that make them, each loop's text
// as the reports show it, in loop order.
TEST(TripSolver, CompiledShapes) {
  const std::tuple<const char*, const char*, std::vector<std::string>> cases[] = {
      // clang guards k4's vector loop by (n - 1) >> 32 of the zero-extended
      // n: the vector loop runs, the scalar one finishes the rest.
      {"trip_shapes_clang_o2.o", "k4", {"≤ 3", "n/8"}},
      // At -O3 the pair loop finishes what a vector loop left: n & 31 with
      // test al, 0x1c finding bits 2 to 4 clear, or n & 3, both 1 to 3: one
      // pair at most, after the odd one.
      {"trip_shapes_clang_o3.o", "k4", {"1", "n/32", "≤ 7"}},
      // The exit against twice the counter needs 2·n < m to be the least.
      {"trip_shapes_gcc_o2.o", "twice_below", {"n (taking m > 2·n)"}},
      // The records' count by a multiply-high and a shift.
      {"trip_shapes_clang_o2.o", "sum24", {"(e − b)/24 (taking b < e)"}},
      {"trip_shapes_clang_o2.o", "sum40", {"(e − b)/40 (taking b < e)"}},
      // add rax, -1; jb.
      {"trip_shapes_clang_o1.o", "count_down", {"n"}},
      // setl; setg; test: the least of both exits.
      {"trip_shapes_gcc_o2.o", "two_counters", {"m (taking n > m)"}},
      // add al, 1; jne: a uint8_t counter comes back to 0.
      {"trip_shapes_gcc_o2.o", "byte_up", {"≤ 256"}},
      // The vector loop's count through bextr.
      // The scalar loop's start is n & -64 only where test al, 0x38 found
      // bits 3 to 5 of n clear: it runs at most 7 times from any way in.
      {"trip_shapes_znver4.o", "add_int", {"n/64", "≤ 7", "≤ 7"}},
      // Masks that only say what the compiler proved keep the form.
      {"trip_shapes_clang_o2.o", "three_quarters", {"3·n/32", "≤ 7"}},
      {"trip_shapes_clang_o2.o", "sixteenths", {"n/128", "≤ 7"}},
      // The overlap test's order weighs both pointers against the count.
      {"trip_shapes_clang_o3.o", "hex_encode",
       {"≤ 3 (taking s − out > 2·n, out < s)", "n/32 (taking s − out > 2·n, out < s)",
        "≤ 3 (taking s − out > 2·n, out < s)"}},
      // a[i] may equal a small sentinel: the exit stays.
      {"trip_shapes_gcc_o2.o", "sum_until_sent", {"≤ n"}},
      {"trip_shapes_clang_o2.o", "sum_until_sent", {"≤ n"}},
      // Each stage starts below its predecessor's step.
      {"trip_shapes_gcc_o2.o", "stages_16_4_1", {"n/16", "≤ 3", "≤ 3"}},
      {"trip_shapes_clang_o3.o", "stages_16_4_1", {"n/64", "≤ 3", "unreached", "≤ 3", "unreached", "unreached", "≤ 3"}},
      // p leaves the first stage a residue of e − p below e: the remainder
      // runs that residue, and the unrolled loop behind e − p >= 8 never,
      // where e > p: without it the first stage is skipped, the way to the
      // unrolled loop is open, and its record names the order.
      {"trip_shapes_clang_o2.o", "stages_ptr",
       {"(e − p)/4 (taking e > p)", "≤ 3 (taking e > p)", "unreached (taking e > p)"}},
      // After the vector loop the scalar one takes p in lockstep with the
      // e - p it tests, which it leaves at 0 to 3: p leaves that far below
      // e, so the byte stage runs at most 3 times and the vector ways into
      // it behind e - p >= 4 never.
      {"trip_shapes_clang_o3.o", "stages_ptr",
       {"(e − p)/64 (taking e > p)", "≤ 15 (taking e > p)", "unreached (taking e > p)",
        "unreached (taking e > p)", "≤ 3 (taking e > p)"}},
      {"trip_shapes_znver4.o", "stages_ptr",
       {"(e − p)/128 (taking e > p)", "≤ 31 (taking e > p)", "unreached (taking e > p)",
        "unreached (taking e > p)", "≤ 3 (taking e > p)"}},
      // A step of 1 to 4, by a carry (clang's cmp; sbb) or by branches.
      {"trip_shapes_clang_o2.o", "utf8_count", {"n/4..n"}},
      {"trip_shapes_gcc_o2.o", "utf8_count", {"n/4..n"}},
      // A loaded 32-bit index set against a size decides no branch: the
      // loop is entered, whatever its count.
      {"trip_shapes_gcc_o2.o", "from_pos", {"unknown: its counter moves away from the exit's bound"}},
      // clang's remainder starts at the field, where n - pos < 4 ran no
      // vector loop, or at n less n - pos modulo 4: where those ways meet,
      // it starts n less one residue of 0 to 3 below n.
      {"trip_shapes_clang_o2.o", "from_pos", {"unknown: its counter moves away from the exit's bound", "≤ 3"}},
      // Inner counts through a cmov or an imul of the outer index.
      {"trip_shapes_clang_o2.o", "tri_min", {"n", "unknown: varies across iterations of an enclosing loop",
                                             "unknown: varies across iterations of an enclosing loop"}},
      {"trip_shapes_gcc_o2.o", "tri_min", {"n", "unknown: varies across iterations of an enclosing loop"}},
      {"trip_shapes_clang_o2.o", "band", {"n", "unknown: varies across iterations of an enclosing loop",
                                          "unknown: varies across iterations of an enclosing loop"}},
      // The unrolled loop tests lea eax, [rsi + r8] against 3, esi = -n: a
      // 32-bit sum that the low halves decide.
      {"trip_shapes_clang_o2.o", "u8_secondary", {"unreached", "≤ 3", "n/4"}},
      {"trip_shapes_znver4.o", "u8_secondary", {"unreached", "≤ 7", "n/8"}},
      {"trip_shapes_gcc_o2.o", "u8_secondary", {"n"}},
      // The row's start, loaded on each outer iteration, cancels in p against
      // p + 4·nc.
      {"trip_shapes_gcc_o2.o", "sum_rows", {"nr", "nc"}},
      {"trip_shapes_clang_o2.o", "sum_rows", {"nr", "nc/4", "≤ 3"}},
      // Counters of 8 and 16 bits, counted at their width: gcc reads only
      // the parameter's own bytes (lea eax, [rsi - 1]; movzx eax, ax),
      // clang takes them as widened to 32 bits and compares a word of its
      // 64-bit counter (inc rdx; cmp cx, dx).
      {"trip_shapes_gcc_o2.o", "u16_sum_len", {"n"}},
      {"trip_shapes_gcc_o2.o", "u8_down_n", {"n"}},
      {"trip_shapes_gcc_o2.o", "u8_up_ne", {"n"}},
      {"trip_shapes_gcc_o2.o", "short_up", {"n"}},
      {"trip_shapes_clang_o1.o", "u16_sum_len", {"n"}},
      {"trip_shapes_clang_o1.o", "u8_down_n", {"n"}},
      {"trip_shapes_clang_o1.o", "u8_up_ne", {"n"}},
      {"trip_shapes_clang_o1.o", "short_up", {"n"}},
      // The vector loops count n; what a remainder starts from is 0 or the
      // vector loop's end, a range the type bounds.
      {"trip_shapes_clang_o2.o", "u16_sum_len", {"n/8", "≤ 65536"}},
      {"trip_shapes_clang_o2.o", "u8_up_ne", {"n/8", "≤ 261"}},
      // The byte remainder counts down from n - 1 where cmp cl, 8; jae kept
      // n below 8, or from (n & 7) - 1 where cmp edx, ecx; je (edx = n & -8)
      // kept n & 7 from 0: at most 7 runs.
      {"trip_shapes_clang_o2.o", "u8_down_n", {"n/8", "≤ 7"}},
      // At -O3 the remainder is entered three ways: from cmp al, 8; jae
      // (accumulator encoding) with n in 1..7; after the unrolled vector
      // code with n & 31 where test al, 0x18 found bits 3 and 4 clear and
      // n & -32 unequal to n left it 1 to 7; after the vector epilogue
      // with n & 7, 1 to 7. The epilogue starts at n & -32, or at 0 where
      // cmp sil, 32; jb found n below 32, which is n & -32 there too.
      {"trip_shapes_clang_o3.o", "u8_down_n", {"≤ 3", "≤ 7"}},
      // gcc -O3 counts its vector loop by the byte n >> 3 (shr dl, 3).
      {"trip_shapes_run_gcc_o3", "u8_up_ne", {"n/8"}},
      {"trip_shapes_run_gcc_o3", "u16_sum_len", {"n/16"}},
      // The remainder of clang's triangular nest starts where two paths of
      // the outer body meet, at 0 or at the vector loop's end, which the
      // outer index moves.
      {"trip_corpus_o3.o", "tri",
       {"n", "unknown: varies across iterations of an enclosing loop",
        "unknown: varies across iterations of an enclosing loop"}},
  };
  for (const auto& [fx, fn, want] : cases) {
    walked w = walk(fn, {}, fx);
    ASSERT_TRUE(w.f) << fx << " " << fn;
    EXPECT_EQ(texts(w), want) << fx << " " << fn;
  }
}

// clang's remainder counts down from the residue n & 7 with add rax, -1;
// jb, which wraps where the residue is 0; the vector loop's exit
// (cmp rcx, rsi; je, rcx = n & -8) has ruled 0 out on the way in, so the
// remainder runs 1 to 7 times, never "unknown: ... may wrap around".
TEST(TripSolver, CarryTestedCountDownStartsPastZero) {
  walked w = walk("count_down", {}, "trip_shapes_clang_o2.o");
  ASSERT_TRUE(w.f);
  EXPECT_EQ(texts(w), (std::vector<std::string>{"n/8", "≤ 7"}));
}

}  // namespace
}  // namespace qelt
