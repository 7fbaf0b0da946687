// The steps after a loop's body has been walked, on hand-made exit trips and
// states: which exit's count the loop takes and the record it makes, the
// orders that choice rests on, and what the loop's variables are on the way
// out.
#include "analysis/trips/loop_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "analysis/trips/forms_testing.h"
#include "core/fmt.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;
using test::cmp;
using test::rat;

// n and m parameters (m later in the order); c and d per-iteration inputs
// of loop 0, e one of loop 1, which encloses it.
enum : uint32_t { rsp = 0, n = 1, m = 2, c = 3, d = 4, e = 5 };

walk_ctx context() {
  return test::walk_context(nullptr, nullptr,
                            {test::named_input("rsp"), test::named_input("n", 1, 0),
                             test::named_input("m", 1, 1), test::loop_input(0, 0),
                             test::loop_input(0, 1), test::loop_input(1, 2)});
}

std::string rat_text(const rational& r) {
  return r.den == 1 ? format("{}", r.num) : format("{}/{}", r.num, r.den);
}

// "2n + [-1, -1]", "[1, 3]"; input names by id (x: a variable added by the test).
std::string form_text(const opt_form& f) {
  if (!f) return "?";
  static const char* const names[] = {"rsp", "n", "m", "c", "d", "e", "x"};
  std::string s;
  for (const sym_term& t : f->terms)
    s += format("{}{} + ", t.coef == rational{1, 1} ? "" : rat_text(t.coef),
                t.input < std::size(names) ? names[t.input] : "?");
  return s + "[" + rat_text(f->lo) + ", " + rat_text(f->hi) + "]";
}

// "scaling n + [0, 1] .. n + [0, 1]", "bounded ≤ ...", "unknown: why".
std::string record_text(const loop_trip& r) {
  if (r.kind == trip_kind::unknown) return "unknown: " + r.why;
  return format("{} {}{} .. {}", trip_kind_name(r.kind), r.early_exit ? "≤ " : "",
                form_text(r.least), form_text(r.most));
}

std::optional<exit_trip> trip(sym_form least, sym_form most) { return exit_trip{least, most}; }

loop_walk_end ended(bool back_edge, bool exits, unsigned reason = reason_loaded_data,
                    exit_stop stop = {}) {
  loop_walk_end e;
  e.back_edge = back_edge;
  e.exits = exits;
  e.reason = reason;
  e.stop = stop;
  return e;
}

// The loop takes the count of whichever exit fires first: the least of the
// exits' mosts and of their leasts, with 1 for a least not surely below
// every other, and "≤" once an exit has no count. The choice names each
// order between inputs it took.
TEST(LoopCount, ChoiceAmongExitsAndTheRecordItMakes) {
  struct row {
    const char* what;
    std::vector<std::optional<exit_trip>> trips;
    loop_walk_end end;
    std::string want;
    std::string orders = "";  // the orders taken, "n<m" each
  };
  const loop_walk_end looped = ended(true, true);
  const row rows[] = {
      {"one exit", {trip(lin({{n, 1}}, 0, 1), lin({{n, 1}}, 0, 1))}, looped,
       "scaling n + [0, 1] .. n + [0, 1]"},
      // A constant exit fires before one at n does, for large n.
      {"n and 10", {trip(lin({{n, 1}}), lin({{n, 1}})), trip(cst(10), cst(10))}, looped,
       "bounded [10, 10] .. [10, 10]"},
      // The later parameter is the larger one: n fires first, on that order.
      {"m and n", {trip(lin({{m, 1}}), lin({{m, 1}})), trip(lin({{n, 1}}), lin({{n, 1}}))}, looped,
       "scaling n + [0, 0] .. n + [0, 0]", "n<m"},
      // Overlapping constants decide nothing: the least is the exit of the
      // least most, and only 1 is surely below the other's.
      {"leasts that overlap", {trip(cst(2), cst(5)), trip(cst(1, 4), cst(6))}, looped,
       "bounded [1, 1] .. [5, 5]"},
      // An equal least is surely at most the other's.
      {"equal leasts", {trip(cst(5), cst(5)), trip(cst(5), cst(8))}, looped,
       "bounded [5, 5] .. [5, 5]"},
      {"an exit without a count", {trip(lin({{n, 1}}), lin({{n, 1}})), std::nullopt}, looped,
       "scaling ≤ [1, 1] .. n + [0, 0]"},
      {"a least spanning more than rounding", {trip(lin({{n, 1}}, 0, 5000), lin({{n, 1}}))}, looped,
       "scaling [1, 1] .. n + [0, 0]"},
      {"a most spanning more than rounding", {trip(lin({{n, 1}}), lin({{n, 1}}, 0, 5000))}, looped,
       "unknown: a counter's starting value is unknown"},
      {"a count over the enclosing loop's values", {trip(lin({{e, 1}}), lin({{e, 1}}))}, looped,
       "unknown: varies across iterations of an enclosing loop"},
      {"a body that never returns to its head", {std::nullopt}, ended(false, true),
       "bounded [1, 1] .. [1, 1]"},
      {"no exit", {}, ended(true, false), "unknown: it has no exit"},
      {"a reason code", {std::nullopt}, ended(true, true, reason_wraps),
       "unknown: its exits compare unsigned values that may wrap around"},
      {"no reason code and an invariant test", {std::nullopt},
       ended(true, true, reason_loaded_data, {0, true, false}),
       "unknown: its exits test values the loop does not change"},
      {"no reason code and a partial register", {std::nullopt},
       ended(true, true, reason_loaded_data, {0, false, true}),
       "unknown: its exits test part of a register the loop changes"},
  };
  for (const row& r : rows) {
    walk_ctx ctx = context();
    order_log log;
    ctx.log = &log;
    const count_choice choice = choose_count(ctx, r.trips);
    ctx.log = nullptr;
    EXPECT_EQ(choice.least.has_value(), choice.most.has_value()) << r.what;
    EXPECT_EQ(count_varies(ctx, r.trips, choice),
              r.want == "unknown: varies across iterations of an enclosing loop")
        << r.what;
    EXPECT_EQ(record_text(loop_record(ctx, r.end, r.trips, choice)), r.want) << r.what;
    std::string orders;
    for (const input_order& o : log.taken)
      orders += format("{}{}<{}", orders.empty() ? "" : " ", ctx.inputs[o.smaller].key,
                       ctx.inputs[o.larger].key);
    EXPECT_EQ(orders, r.orders) << r.what;
  }
}

// "c=2n + [-1, -1] d=[0, 0]" sorted by input.
std::string values_text(const var_map& values) {
  static const char* const names[] = {"rsp", "n", "m", "c", "d", "e", "x"};
  std::vector<std::string> parts;
  for (const auto& [id, v] : values)
    parts.push_back(format("{}={}", id < std::size(names) ? names[id] : "?", form_text(v)));
  std::sort(parts.begin(), parts.end());
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

// c in register unit 0 from n by 1, d in unit 1 from 0 by 1 or 2, x in the
// frame cell rsp-8 doubled on every run: only c and d have steps, and only
// c's constant step gives a value after a count, a range when the count's
// ends differ in their constants.
TEST(LoopCount, StepsAndValuesOnTheWayOut) {
  walk_ctx ctx = context();
  sym_input x_input = test::loop_input(0, 2);
  const uint32_t x = add_input(ctx, x_input);
  ASSERT_EQ(x, 6u);
  const sym_form slot = lin({{rsp, 1}}, -8);
  std::vector<loop_variable> vars(3);
  vars[0].is_register = true, vars[0].unit = 0, vars[0].input = c, vars[0].entry = lin({{n, 1}});
  vars[1].is_register = true, vars[1].unit = 1, vars[1].input = d, vars[1].entry = cst(0);
  vars[2].address = slot, vars[2].width = 8, vars[2].input = x, vars[2].entry = cst(3);

  walk_state back;
  back.regs = {lin({{c, 1}}, 1), lin({{d, 1}}, 1, 2), std::nullopt, std::nullopt};
  back.cells.push_back({slot, 8, lin({{x, 2}})});
  const step_map steps = loop_steps(vars, back);
  ASSERT_EQ(steps.size(), 2u);
  ASSERT_TRUE(steps.contains(c) && steps.contains(d));
  EXPECT_EQ(form_text(steps.at(c).entry), "n + [0, 0]");
  EXPECT_EQ(steps.at(d).step_hi, rat(2));
  EXPECT_EQ(form_text(var_value(vars[2], back)), "2x + [0, 0]");

  const struct {
    const char* what;
    bool back_edge;
    std::optional<exit_trip> trip;
    std::string want;
  } rows[] = {
      {"exact count n", true, trip(lin({{n, 1}}), lin({{n, 1}})), "c=2n + [-1, -1]"},
      {"count of a range", true, trip(lin({{n, 1}}), lin({{n, 1}}, 0, 1)), "c=2n + [-1, 0]"},
      {"counts of other terms", true, trip(lin({{n, 1}}), lin({{m, 1}})), ""},
      {"no count", true, std::nullopt, ""},
      {"no back edge", false, std::nullopt, "c=n + [0, 0] d=[0, 0] x=[3, 3]"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(values_text(exit_values(vars, r.back_edge, r.trip, steps)), r.want) << r.what;

  // The exit state: loop 0's inputs replaced (unknown without a value),
  // loop 1's kept, the flags unknown, and the choice's orders added.
  walk_state out;
  out.regs = {lin({{c, 1}}, 1), lin({{d, 1}}), lin({{e, 1}}), lin({{n, 1}})};
  out.cells.push_back({slot, 8, lin({{c, 2}})});
  out.flags = cmp(lin({{c, 1}}), lin({{n, 1}}));
  out.flags_from = 7;
  out.value_orders = {{n, m}};
  const input_order taken[] = {{n, m}, {rsp, n}};
  const walk_state s =
      exit_state(ctx, 0, out, exit_values(vars, true, trip(lin({{n, 1}}), lin({{n, 1}})), steps), taken);
  ASSERT_EQ(s.regs.size(), 4u);
  EXPECT_EQ(form_text(s.regs[0]), "2n + [0, 0]");
  EXPECT_EQ(form_text(s.regs[1]), "?");
  EXPECT_EQ(form_text(s.regs[2]), "e + [0, 0]");
  EXPECT_EQ(form_text(s.regs[3]), "n + [0, 0]");
  ASSERT_EQ(s.cells.size(), 1u);
  EXPECT_EQ(form_text(s.cells[0].value), "4n + [-2, -2]");
  EXPECT_EQ(s.flags, flags_record{});
  EXPECT_EQ(s.flags_from, 0u);
  EXPECT_EQ(s.value_orders.size(), 2u);
}

// p (c) from m by 4 and the tested e - p (d) from n - m by -4, left at
// 4 to 7 on the last run: p leaves n less that, however loosely the count
// bounds the runs; a count over the same terms only narrows it, a rate
// that is not constant or a value the exit leaves untested says nothing.
TEST(LoopCount, LockstepValuesFollowTheTestedOne) {
  walk_ctx ctx = context();
  std::vector<loop_variable> vars(2);
  vars[0].is_register = true, vars[0].unit = 0, vars[0].input = c, vars[0].entry = lin({{m, 1}});
  vars[1].is_register = true, vars[1].unit = 1, vars[1].input = d, vars[1].entry = lin({{n, 1}, {m, -1}});
  auto steps_of = [&](sym_form d_back) {
    walk_state back;
    back.regs = {lin({{c, 1}}, 4), d_back, std::nullopt, std::nullopt};
    return loop_steps(vars, back);
  };
  const step_map lockstep = steps_of(lin({{d, 1}}, -4));
  const step_map loose = steps_of(lin({{d, 1}}, -4, -3));
  auto leaving = [](sym_form least, sym_form most, std::optional<exit_value> leaves) {
    return exit_trip{std::move(least), std::move(most), std::move(leaves)};
  };
  const exit_value left{d, cst(4, 7)};
  const sym_form quarter = *scale_form(lin({{n, 1}, {m, -1}}, -3, 1), 1, 4);
  const struct {
    const char* what;
    const step_map* steps;
    exit_trip trip;
    std::string want;
  } rows[] = {
      {"count of other terms", &lockstep, leaving(cst(1), lin({{n, 1}}), left), "c=n + [-7, -4] d=[4, 7]"},
      {"count one run loose", &lockstep, leaving(quarter, quarter, left), "c=n + [-7, -4] d=[4, 7]"},
      {"count one run loose, d's rate not constant", &loose, leaving(quarter, quarter, left),
       "c=n + [-7, -3] d=[4, 7]"},
      {"nothing left of d", &lockstep, leaving(quarter, quarter, std::nullopt),
       "c=n + [-7, -3] d=[3, 7]"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(values_text(exit_values(vars, true, r.trip, *r.steps)), r.want) << r.what;
}

}  // namespace
}  // namespace qelt
