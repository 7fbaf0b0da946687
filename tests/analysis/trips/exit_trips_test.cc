// Exit trip forms on hand-made loop states: ranged steps, whose fast and
// slow ends give the least and the most runs, and starting values whose
// interval straddles the bound, whose first test is undecided.
#include "analysis/trips/exit_trips.h"

#include <gtest/gtest.h>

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

// n an input of the function; c and d per-iteration inputs of loop 0, e one
// of loop 1.
enum : uint32_t { rsp = 0, n = 1, c = 2, d = 3, e = 4 };

walk_ctx context() {
  sym_input param = test::named_input("rdi", 1);
  param.name = "n";
  return test::walk_context(nullptr, nullptr,
                            {test::named_input("rsp"), param, test::loop_input(0, 0),
                             test::loop_input(0, 1), test::loop_input(1, 2)});
}

std::string rat_text(const rational& r) {
  return r.den == 1 ? format("{}", r.num) : format("{}/{}", r.num, r.den);
}

// "1/2 n + [1, 2]", "[1, 4]".
std::string form_text(const sym_form& f) {
  std::string s;
  for (const sym_term& t : f.terms)
    s += format("{} #{} + ", rat_text(t.coef), t.input);
  return s + "[" + rat_text(f.lo) + ", " + rat_text(f.hi) + "]";
}

// "least .. most", or "none (code R)" with the reason code raised.
std::string exit_text(const flags_record& flags, uint8_t when, const step_map& steps,
                      const walk_ctx& ctx = context()) {
  solve_result r;
  r.back_edge = walk_state{};
  exit_edge edge;
  edge.exit_state.flags = flags;
  edge.exit_when = when;
  r.exits.push_back(edge);
  unsigned reason = 0;
  const std::vector<std::optional<exit_trip>> trips = exit_trips(r, ctx, 0, steps, reason);
  if (trips.size() != 1) return "wrong size";
  if (!trips[0]) return format("none (code {})", reason);
  return form_text(trips[0]->least) + " .. " + form_text(trips[0]->most);
}


loop_step step(int64_t lo, int64_t hi, sym_form entry) { return {rat(lo), rat(hi), entry}; }

constexpr uint8_t lt = ordering::less, eq = ordering::equal, gt = ordering::greater;

TEST(ExitTrips, RangedStepsAndStraddlingStarts) {
  struct row {
    const char* what;
    flags_record flags;
    uint8_t when;
    step_map steps;
    std::string want;
  };
  const row rows[] = {
      // c from 0 by 1 or 2 per run against n, leaving at c >= n: the fast
      // step gives the least runs, the slow one the most.
      {"cmp c, n; step [1, 2]", cmp(lin({{c, 1}}), lin({{n, 1}})), uint8_t(eq | gt),
       {{c, step(1, 2, cst(0))}}, "1/2 #1 + [1, 2] .. 1 #1 + [1, 2]"},
      // The same counter on the other side of the compare: its coefficient
      // -1 turns the step into [-2, -1].
      {"cmp n, c; step [1, 2]", cmp(lin({{n, 1}}), lin({{c, 1}})), uint8_t(lt | eq),
       {{c, step(1, 2, cst(0))}}, "1/2 #1 + [1, 2] .. 1 #1 + [1, 2]"},
      // Two counters: c by [1, 3], d by [-1, 0] on the minus side, so c - d
      // moves by 1 to 4.
      {"cmp c, d; steps [1, 3] and [-1, 0]", cmp(lin({{c, 1}}), lin({{d, 1}, {n, 1}})),
       uint8_t(eq | gt), {{c, step(1, 3, cst(0))}, {d, step(-1, 0, cst(0))}},
       "1/4 #1 + [1, 2] .. 1 #1 + [1, 2]"},
      // A downward counter by 3 to 5 from 10n, leaving at c <= 0.
      {"cmp c, 0; step [-5, -3]", cmp(lin({{c, 1}}), cst(0)), uint8_t(lt | eq),
       {{c, step(-5, -3, lin({{n, 10}}))}}, "2 #1 + [1, 2] .. 10/3 #1 + [1, 2]"},
      // A constant start of -2 to 3: the first test is undecided, so the
      // exit does not fire at once; up by 1, leaving at c <= 0 or at c >= 0.
      {"start [-2, 3] up, leave at <= 0", cmp(lin({{c, 1}}), cst(0)), uint8_t(lt | eq),
       {{c, step(1, 1, cst(-2, 3))}}, "[1, 3] .. [1, 3]"},
      {"start [-2, 3] down, leave at >= 0", cmp(lin({{c, 1}}), cst(0)), uint8_t(eq | gt),
       {{c, step(-1, -1, cst(-2, 3))}}, "[1, 4] .. [1, 4]"},
      // Decided starts: below the bound and leaving below it fires at once;
      // above it and moving up moves away.
      {"start [-3, -1], leave at < 0", cmp(lin({{c, 1}}), cst(0)), lt,
       {{c, step(1, 1, cst(-3, -1))}}, "[1, 1] .. [1, 1]"},
      {"start [1, 3] up, leave at <= 0", cmp(lin({{c, 1}}), cst(0)), uint8_t(lt | eq),
       {{c, step(1, 1, cst(1, 3))}}, "none (code 2)"},
      // A step that may be zero or of either sign.
      {"step [-1, 1]", cmp(lin({{c, 1}}), lin({{n, 1}})), uint8_t(eq | gt),
       {{c, step(-1, 1, cst(0))}}, "none (code 1)"},
      {"step [0, 2]", cmp(lin({{c, 1}}), lin({{n, 1}})), uint8_t(eq | gt),
       {{c, step(0, 2, cst(0))}}, "none (code 1)"},
      // A per-iteration input of another loop is not this loop's counter.
      {"counter of loop 1", cmp(lin({{e, 1}}), lin({{n, 1}})), uint8_t(eq | gt),
       {{e, step(1, 1, cst(0))}}, "none (code 0)"},
  };
  for (const row& r : rows) EXPECT_EQ(exit_text(r.flags, r.when, r.steps), r.want) << r.what;
}

// The loop's only exit at i == hi, i counting up from lo, both parameters
// of unknown types: no order between them is known, so the first test is
// undecided. Over 64 bits the loop leaves where i reaches hi, if at all
// (going round 2^64 first takes no run near an end); over 32 bits a start
// above the bound leaves after the counter wraps, so the count is unknown.
TEST(ExitTrips, EqualityExitOverInputsOfUnknownTypes) {
  enum : uint32_t { lo = 1, hi = 2, i = 3 };
  auto param = [](const char* reg, const char* name, int32_t pos) {
    sym_input in = test::named_input(reg, 1, pos);
    in.name = name;
    in.unordered = true;
    return in;
  };
  const walk_ctx ctx = test::walk_context(
      nullptr, nullptr,
      {test::named_input("rsp"), param("rdi", "lo", 0), param("rsi", "hi", 1),
       test::loop_input(0, 0)});
  const step_map steps = {{i, step(1, 1, lin({{lo, 1}}))}};
  auto compare = [](uint8_t width) {
    return cmp(lin({{i, 1}}), lin({{hi, 1}}), width);
  };
  const std::string unordered = format("none (code {})", unsigned(reason_unordered));
  EXPECT_EQ(exit_text(compare(8), eq, steps, ctx),
            "-1 #1 + 1 #2 + [1, 1] .. -1 #1 + 1 #2 + [1, 1]");
  EXPECT_EQ(exit_text(compare(4), eq, steps, ctx), unordered);
  // Leaving at i >= hi instead needs the order even over 64 bits.
  EXPECT_EQ(exit_text(compare(8), uint8_t(eq | gt), steps, ctx), unordered);
}

}  // namespace
}  // namespace qelt
