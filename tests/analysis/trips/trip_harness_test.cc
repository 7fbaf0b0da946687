// The trip analysis against the runs it describes: every function of the C
// corpus, built by clang and gcc at -O2 and -O3 -mavx2 with and without debug
// information, is analysed, then called at a few inputs under a tracer that
// counts how often each loop head runs per entry and per call. No count,
// bound, "unreached" or unreached block that the analysis claims may be
// contradicted by a run. The inputs keep to what the analysis assumes for
// large inputs: every number larger than the loops' constants and with
// non-zero residues (n & 7, n & 31), a later integer parameter far larger
// than an earlier one, pointers far above every number and far apart in
// parameter order. Some points break an order between two inputs on
// purpose: a claim that names the order it takes ("taking n < m") holds
// only where that order holds, so such a point may not contradict it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/trips/assumption.h"
#include "analysis/trips/loop_trace.h"
#include "analysis/trips/trip_invariants.h"
#include "analysis/trips/trip_text.h"
#include "analysis/trips/trips.h"
#include "binary/dwarf/params.h"
#include "core/fmt.h"
#include "support/loaded.h"
#include "support/run.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using value = long double;
using values = std::vector<std::optional<value>>;

struct corpus_function {
  const char* name;
  std::vector<std::vector<long>> points;  // the numbers of each call, in parameter order
};

// The numbers of each call; trip_runner.c makes the arrays and structures.
const corpus_function corpus[] = {
    {"add_arrays", {{67}, {100}, {257}}},
    {"sum_range", {{67}, {257}}},
    {"find", {{100, 37}, {67, 1000}}},
    {"sum_vec", {{67}, {300}}},
    {"list_sum", {{50}}},
    {"strided", {{40, 900}}},
    {"inc_int", {{67}, {100}, {257}}},
    {"inc_uint", {{67}, {100}, {257}}},
    {"inc_long", {{67}, {100}, {257}}},
    {"inc_size", {{67}, {100}, {257}}},
    {"inc_down", {{67}, {100}, {257}}},
    {"inc_from", {{10, 301}, {3, 67}}},
    {"inc_step2", {{67}, {101}, {257}}},
    {"inc_step3u", {{67}, {100}, {257}}},
    {"inc_le", {{67}, {100}}},
    {"do_while", {{67}, {100}}},
    {"sum_int", {{67}, {100}, {257}}},
    {"sum_size", {{67}, {100}, {257}}},
    {"saxpy", {{67}, {100}}},
    {"add2", {{67}, {100}, {257}}},
    {"add2_size", {{67}, {100}, {257}}},
    {"and_bound", {{67}, {100}, {257}}},
    {"and_bound_int", {{67}, {100}, {257}}},
    {"mask_rem", {{67}, {100}, {257}}},
    {"shift_bound", {{1043}, {4111}}},
    {"half", {{67}, {101}, {257}}},
    {"half_long", {{67}, {101}, {257}}},
    {"third_u", {{101}, {257}, {1003}}},
    {"third", {{101}, {257}, {1003}}},
    {"div_k", {{7, 1001}}},
    {"mul_nm", {{10, 50}}},
    {"diff_count", {{5, 100}}},
    {"diff_count_int", {{5, 100}}},
    {"diff_rev", {{5, 100}, {20, 257}}},
    {"two_bounds", {{41, 401}}},
    {"find_int", {{100, 37}, {67, 1000}}},
    {"find_ptr", {{100, 37}, {67, 1000}}},
    {"str_len", {{100}}},
    {"bound_in_mem", {{67}, {101}}},
    {"bound_in_mem_ro", {{67}, {100}}},
    {"zero_vec", {{67}, {100}}},
    {"zero_lvec", {{67}, {100}}},
    {"pop_count", {{67}, {100}}},
    {"local_len", {{67}, {100}}},
    {"rect", {{9, 181}}},
    {"tri", {{41}}},
    {"guarded_rows", {{16, 201}}},
    {"mat_vec", {{6, 121}}},
    {"inner_const", {{50}}},
    // The third number is a[0].
    {"guard_above", {{67, 5, 0}, {67, 5, 1000}}},
    {"guard_below", {{67, 5, 0}, {67, 5, 1000}}},
    {"sum_until", {{67, 5000, 0}, {67, 5, 1000}}},
    {"sum_min", {{67, 1001}, {1001, 67}}},
    {"sum_max", {{67, 1001}, {1001, 67}}},
    {"dot_min", {{67, 1001}, {1001, 67}}},
    {"mode_sum", {{67, 100}}},
    {"mat_mul", {{37}}},
    // n & 15 is 15, 3 and 4.
    {"rem_chunks", {{79}, {67}, {100}}},
    {"rem_chunks_do", {{79}, {67}, {100}}},
};

// The second corpus (trip_shapes.c, called by trip_shapes_runner.c).
const corpus_function shapes[] = {
    {"k4", {{67}, {100}, {1003}}},
    // 2·n < m holds at the first and last, breaks at the second.
    {"twice_below", {{100, 1000}, {1003, 1500}, {67, 5000}}},
    {"sum24", {{67}, {100}}},
    {"sum40", {{67}, {100}}},
    {"count_down", {{67}, {100}, {257}}},
    {"two_counters", {{67, 1000}, {100, 5000}}},
    {"byte_up", {{10}, {200}}},
    // The counts are 3·n/4 and n/16: large against the vector loops' steps.
    {"three_quarters", {{1003}, {2573}, {4111}}},
    {"sixteenths", {{4111}, {16411}}},
    {"add_int", {{67}, {100}, {257}}},
    // The output 100 bytes below the source: out < s and 2·n < s hold, the
    // vector loop's s − out > 2·n does not (1000, 100), then holds.
    {"hex_encode", {{1000, 100}, {5099, 100}, {1000, 5000}}},
    // A sentinel of 0 and of 7 inside the count, and none.
    {"sum_until_sent", {{1003, 0, 100}, {1003, 7, 50}, {100, 7, 200}}},
    // Large against every stage's vector guard (gcc -O3 takes n - 16 > 495).
    {"stages_16_4_1", {{2063}, {4111}, {4109}}},
    // Each residue of e − p modulo 4 and 8 among them.
    {"stages_ptr", {{2063}, {4111}, {4109}, {4096}, {1001}}},
    {"utf8_count", {{1003}, {4111}}},
    // At the counters' widths: the largest, and odd sizes below.
    {"u16_sum_len", {{65535}, {1003}}},
    {"u8_down_n", {{255}, {67}}},
    {"u8_up_ne", {{255}, {67}}},
    {"short_up", {{1003}, {67}}},
    {"sum_rows", {{7, 1003}, {16, 257}}},
    // The byte index wraps past 255.
    {"u8_secondary", {{1003}, {4111}}},
    {"from_pos", {{1003, 10}, {4111, 4000}, {67, 100}}},
    {"tri_min", {{41, 1003}, {67, 20}}},
    {"band", {{41, 67}}},
};

// Reads the value of a trip input at function entry from its key: a
// register, "rsp", or memory "[address]" with ":width" unless 8 bytes, the
// address written as by the memory inputs ("rdi+0x10", "2·x-[rsi]-0x8").
struct key_reader {
  const test::entry_regs& regs;
  const test::memory_reader& read;

  std::optional<value> key(std::string_view k) const {
    if (k.empty()) return std::nullopt;
    if (k.front() != '[') {
      const std::optional<uint64_t> r = regs.get(std::string(k));
      if (!r) return std::nullopt;
      return value(*r);
    }
    const size_t close = matching(k, 0);
    if (close == std::string_view::npos) return std::nullopt;
    unsigned width = 8;
    if (close + 1 < k.size()) {
      if (k[close + 1] != ':') return std::nullopt;
      width = unsigned(std::stoul(std::string(k.substr(close + 2))));
    }
    const std::optional<value> a = address(k.substr(1, close - 1));
    if (!a || *a < 0) return std::nullopt;
    const std::optional<uint64_t> v = read(uint64_t(*a), width);
    if (!v) return std::nullopt;
    return value(*v);
  }

  static size_t matching(std::string_view s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
      if (s[i] == '[') ++depth;
      if (s[i] == ']' && --depth == 0) return i;
    }
    return std::string_view::npos;
  }

  std::optional<value> address(std::string_view s) const {
    static constexpr std::string_view dot = "·";
    value sum = 0;
    size_t i = 0;
    while (i < s.size()) {
      value sign = 1;
      if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? -1 : 1;
      if (s.substr(i, 2) == "0x") {
        sum += sign * value(std::stoull(std::string(s.substr(i + 2)), nullptr, 16));
        break;
      }
      value coef = 1;
      if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        size_t used = 0;
        coef = value(std::stoull(std::string(s.substr(i)), &used));
        i += used;
        if (i < s.size() && s[i] == '/') {
          coef /= value(std::stoull(std::string(s.substr(i + 1)), &used));
          i += used + 1;
        }
        if (s.substr(i, dot.size()) != dot) return std::nullopt;
        i += dot.size();
      }
      size_t end = i;
      if (end < s.size() && s[end] == '[') {
        end = matching(s, end);
        if (end == std::string_view::npos) return std::nullopt;
        ++end;
        if (end < s.size() && s[end] == ':')
          for (++end; end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]));) ++end;
      } else {
        while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '.'))
          ++end;
      }
      const std::optional<value> v = key(s.substr(i, end - i));
      if (!v) return std::nullopt;
      sum += sign * coef * *v;
      i = end;
    }
    return sum;
  }
};

value to_value(const rational& r) { return value(r.num) / value(r.den); }

// Σ coef·input + c; absent when an input has no value.
std::optional<value> form_value(const sym_form& f, const rational& c, const values& in) {
  value sum = to_value(c);
  for (const sym_term& t : f.terms) {
    if (t.input >= in.size() || !in[t.input]) return std::nullopt;
    sum += to_value(t.coef) * *in[t.input];
  }
  return sum;
}

std::optional<value> poly_value(const trip_poly& p, const values& in) {
  value sum = 0;
  for (const trip_term& t : p) {
    value term = to_value(t.coef);
    for (uint32_t id : t.monomial) {
      if (id >= in.size() || !in[id]) return std::nullopt;
      term *= *in[id];
    }
    sum += term;
  }
  return sum;
}

uint64_t block_address(const func& f, uint32_t b) {
  const block& bl = f.blocks[b];
  return bl.first < f.insns.size() ? f.insns[bl.first].address : 0;
}

// What the runs of one build said about the claims of its analysis.
struct build_report {
  size_t loops = 0;         // loops of the analysed functions
  size_t checked = 0;       // loops with a count, a bound or "unreached" checked by a run
  size_t unknown = 0;       // loops the analysis leaves unknown
  size_t contradicted = 0;  // loops whose claim a run contradicted
  size_t outside = 0;       // runs of loops at points that break an order their claim names
  std::vector<std::string> faults;
};

// Per-call counts come from products of per-entry counts whose constant
// parts the polynomials leave out (n for n + 1): they are compared with this
// much room. A count is never negative: a polynomial below 0 (m − n for a
// loop its guard skips) stands for 0.
bool per_call_within(value runs, value least, value most) {
  return runs >= least * 0.85L - 4 && runs <= std::max<value>(most, 0) * 1.15L + 4;
}

void check_function(const binary& bin, const std::string& exe, const corpus_function& cf,
                    build_report& rep) {
  std::unique_ptr<func> f = test::analysed(bin, cf.name);
  if (!f) return;
  const std::vector<param> params = function_params(test::dwarf_of(*f), *f);
  walk_ctx ctx = test::walk_context(bin.target.get(), f.get());
  analyse_trips(ctx, params, {});
  EXPECT_EQ(test::trip_invariant_faults(*f), "") << exe << " " << cf.name;
  const func_trips& ft = f->trips;
  rep.loops += f->loops.size();
  if (std::getenv("QELT_HARNESS_CLAIMS"))
    for (size_t l = 0; l < ft.loops.size(); ++l)
      std::cout << format("claim {} {} loop {}: {}\n", exe, cf.name, l, trip_text(ft, ft.loops[l]));

  test::trace_request rq;
  rq.entry = f->lo;
  std::vector<uint64_t> watch;
  for (const loop& l : f->loops) {
    test::traced_loop tl;
    tl.head = block_address(*f, l.head);
    for (uint32_t b : l.blocks) tl.blocks.push_back(block_address(*f, b));
    std::sort(tl.blocks.begin(), tl.blocks.end());
    for (uint32_t b : l.blocks)
      for (uint32_t s : f->blocks[b].succs)
        if (!std::binary_search(l.blocks.begin(), l.blocks.end(), s))
          rq.watch.push_back(block_address(*f, s));
    rq.loops.push_back(std::move(tl));
  }
  std::vector<uint32_t> unreached;
  for (uint32_t b = 0; b < f->blocks.size(); ++b)
    if (b < ft.block_reached.size() && !ft.block_reached[b]) {
      unreached.push_back(b);
      rq.watch.push_back(block_address(*f, b));
    }
  std::sort(rq.watch.begin(), rq.watch.end());
  rq.watch.erase(std::unique(rq.watch.begin(), rq.watch.end()), rq.watch.end());

  std::vector<bool> checked(f->loops.size(), false), wrong(f->loops.size(), false);
  for (const std::vector<long>& point : cf.points) {
    rq.argv = {test::fixture(exe), cf.name};
    for (long v : point) rq.argv.push_back(std::to_string(v));
    values in(ft.inputs.size());
    rq.at_entry = [&](const test::entry_regs& regs, const test::memory_reader& read) {
      const key_reader kr{regs, read};
      for (size_t i = 0; i < ft.inputs.size(); ++i) in[i] = kr.key(ft.inputs[i].key);
    };
    const test::trace_result tr = test::trace_loops(rq);
    const std::string where = format("{} {}({})", exe, cf.name, fmt::join(point, ", "));
    if (!tr.error.empty()) {
      ADD_FAILURE() << where << ": " << tr.error;
      continue;
    }
    // Whether the point breaks an order that loop l's claim names: there
    // the claim says nothing.
    auto breaks = [&](const loop_trip& t) {
      for (const input_order& o : t.assumes) {
        auto at = [&](uint32_t id) { return id < in.size() ? in[id] : std::nullopt; };
        std::optional<value> lhs = at(o.smaller), rhs = at(o.larger);
        if (lhs) *lhs *= to_value(o.factor);
        for (const order_term& m : o.more)
          if (const std::optional<value> v = at(m.input); lhs && v)
            *lhs += to_value(m.factor) * *v;
          else
            lhs.reset();
        if (lhs && rhs && !(*lhs < *rhs)) return true;
      }
      return false;
    };
    auto fault = [&](size_t l, const std::string& what) {
      if (breaks(ft.loops[l])) {
        ++rep.outside;
        return;
      }
      rep.faults.push_back(format("{}: loop {} \"{}\": {}", where, l, trip_text(ft, ft.loops[l]), what));
      wrong[l] = true;
    };
    // A block claimed unreached may run where some claim's order breaks.
    const bool any_broken = std::any_of(ft.loops.begin(), ft.loops.end(), breaks);
    for (size_t l = 0; l < f->loops.size(); ++l) {
      const loop_trip& t = ft.loops[l];
      const std::vector<uint64_t>& counts = tr.counts[l];
      value total = 0;
      for (uint64_t c : counts) total += value(c);
      if (t.kind == trip_kind::unknown) continue;
      if (t.kind == trip_kind::unreached) {
        checked[l] = true;
        if (!counts.empty()) fault(l, format("entered {} times, ran {} times", counts.size(), total));
        continue;
      }
      const std::optional<value> lo = form_value(t.least, t.least.lo, in);
      const std::optional<value> hi = form_value(t.most, t.most.hi, in);
      if (!lo || !hi) continue;
      checked[l] = true;
      for (size_t k = 0; k < counts.size(); ++k) {
        const value c = value(counts[k]);
        const bool open = tr.open[l] && k + 1 == counts.size();
        if (c > *hi + 1e-6L || (!open && c < *lo - 1e-6L)) {
          fault(l, format("ran {}{} times in an entry, claimed {:.6g} to {:.6g}", open ? "at least " : "",
                          counts[k], double(*lo), double(*hi)));
          break;
        }
      }
      if (tr.capped || !t.per_call_least || !t.per_call_most) continue;
      const std::optional<value> pl = poly_value(*t.per_call_least, in);
      const std::optional<value> pm = poly_value(*t.per_call_most, in);
      if (pl && pm && !per_call_within(total, *pl, *pm))
        fault(l, format("ran {} times in the call, claimed {} to {} per call", double(total),
                        poly_text(ft, *t.per_call_least), poly_text(ft, *t.per_call_most)));
    }
    for (uint32_t b : unreached) {
      const uint64_t a = block_address(*f, b);
      const size_t w = size_t(std::lower_bound(rq.watch.begin(), rq.watch.end(), a) - rq.watch.begin());
      if (w < tr.watched_hits.size() && tr.watched_hits[w] != 0 && !any_broken)
        rep.faults.push_back(format("{}: block at {:#x} claimed unreached ran {} times", where, a,
                                    tr.watched_hits[w]));
    }
  }
  for (size_t l = 0; l < f->loops.size(); ++l) {
    rep.unknown += ft.loops[l].kind == trip_kind::unknown;
    rep.checked += checked[l];
    rep.contradicted += wrong[l];
  }
}

bool cpu_runs(std::string_view exe) {
  return exe.find("_o3") == std::string_view::npos || __builtin_cpu_supports("avx2");
}

// -march=znver4 lets the compiler use every AVX-512 extension Zen 4 has,
// not only the foundation: a Skylake-SP core has AVX-512F yet stops such a
// build with SIGILL at its first VBMI or VNNI instruction.
bool runs_znver4_code() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512vnni") &&
         __builtin_cpu_supports("avx512bitalg") && __builtin_cpu_supports("avx512vpopcntdq") &&
         __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512bf16") &&
         __builtin_cpu_supports("gfni") && __builtin_cpu_supports("vaes") &&
         __builtin_cpu_supports("vpclmulqdq");
}

class TripHarness : public ::testing::TestWithParam<const char*> {};

void check_build(const std::string& exe, std::span<const corpus_function> functions) {
  ASSERT_SET_UP(const binary& bin, test::load_fixture(exe));
  build_report rep;
  for (const corpus_function& cf : functions) check_function(bin, exe, cf, rep);
  std::cout << format(
      "{}: {} loops, {} checked by runs, {} unknown, {} contradicted, {} runs outside a named order\n",
      exe, rep.loops, rep.checked, rep.unknown, rep.contradicted, rep.outside);
  for (const std::string& s : rep.faults) ADD_FAILURE() << s;
  // The runs check something in every build.
  EXPECT_GT(rep.checked, rep.loops / 2);
}

TEST_P(TripHarness, RunsNeverContradictTheClaims) {
  const std::string exe = GetParam();
  if (!cpu_runs(exe)) GTEST_SKIP() << "this machine runs no AVX2 code";
  check_build(exe, corpus);
}

class TripShapesHarness : public ::testing::TestWithParam<const char*> {};

TEST_P(TripShapesHarness, RunsNeverContradictTheClaims) {
  const std::string exe = GetParam();
  if (!cpu_runs(exe)) GTEST_SKIP() << "this machine runs no AVX2 code";
  if (exe.ends_with("znver4") && !runs_znver4_code())
    GTEST_SKIP() << "this machine lacks AVX-512 extensions that -march=znver4 code uses";
  check_build(exe, shapes);
}

INSTANTIATE_TEST_SUITE_P(Builds, TripShapesHarness,
                         ::testing::Values("trip_shapes_run_clang_o2", "trip_shapes_run_clang_o3",
                                           "trip_shapes_run_clang_znver4", "trip_shapes_run_gcc_o2",
                                           "trip_shapes_run_gcc_o3"));

INSTANTIATE_TEST_SUITE_P(Builds, TripHarness,
                         ::testing::Values("trip_run_clang_o2", "trip_run_clang_o2_g",
                                           "trip_run_clang_o3", "trip_run_clang_o3_g",
                                           "trip_run_gcc_o2", "trip_run_gcc_o2_g",
                                           "trip_run_gcc_o3", "trip_run_gcc_o3_g"));

}  // namespace
}  // namespace qelt
