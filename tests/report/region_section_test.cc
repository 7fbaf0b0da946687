// The region section with hand-set trips, estimates and findings on a real
// decoded function: the unit, trip, path and finding lines.
#include "report/region_section.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include "analysis/region_analysis.h"
#include "analysis/units.h"
#include "binary/machine/cpu.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/listing.h"
#include "report/report_options.h"
#include "support/hand_set_region.h"
#include "support/loaded.h"
#include "support/whole_region.h"

namespace qelt {
namespace {

struct section_fixture : test::hand_set_region {
  section_fixture() : hand_set_region({{"rdx", "n"}}) {}

  std::string text(bool listing = false) {
    std::string s;
    llvm::raw_string_ostream out(s);
    report_options o;
    o.listing = listing;
    print_region(out, test::made_for_report(ra), o);
    return s;
  }
};

path_estimate path(double bound, double lat, double ports, double disp, limiter l) {
  path_estimate p;
  p.bound = bound;
  p.latency = lat;
  p.ports = ports;
  p.dispatch = disp;
  p.limiter = l;
  p.busiest_ports = "p0156";
  p.uops_per_iter = 7.25;
  p.fused_per_iter = 6;
  return p;
}

// n/2 iterations per entry and per call, n the function's first input.
void scales_as_half_of_input_0(loop_trip& t) {
  t.kind = trip_kind::scaling;
  t.least.terms = {{0, {1, 2}}};
  t.most.terms = {{0, {1, 2}}};
  t.per_call_least = trip_poly{trip_term{{0}, {1, 2}}};
  t.per_call_most = trip_poly{trip_term{{0}, {1, 2}}};
}

TEST(RegionSectionLines, UnitTripsBoundsAndFindings) {
  section_fixture x;
  ASSERT_EQ(x.ra.units.size(), 1u);
  ASSERT_TRUE(x.ra.units[0].is_loop());
  scales_as_half_of_input_0(x.f->trips.loops[0]);
  path_estimate p = path(4, 4, 2.5, 1.5, limiter::latency);
  p.recurrence.chain = {6, 6};
  p.recurrence.reg = -1;
  p.recurrence.reg_known = true;
  x.estimate().paths = {p};
  x.ra.cpus[0].findings = {{"loop-call", severity::warn, x.f->insns[9].address, "a call"},
                           {"an-id-longer-than-eighteen", severity::info, 0, "note"}};

  std::string s = x.text();
  const std::string label = x.ra.units[0].label;
  EXPECT_NE(s.find("\n ▸ testcpu\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n   growth 2 cycles/n\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n   " + label + "  depth 1  6 insns  "), std::string::npos) << s;
  EXPECT_NE(s.find(" 1 cond branches  calls  1 path  cycles/iter\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\n     trips n/2 · 2 cycles/n\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n     path 1  bound 4.00 → latency  latency 4.00 add×2 via memory  "
                   "ports 2.50 (p0156)  dispatch 1.50  uops 7.2 macro-fused 6\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(qelt::format("\n   warn  {:#10x}  loop-call         a call\n",
                                x.f->insns[9].address)),
            std::string::npos)
      << s;
  // An id cut to its 18 columns keeps a blank before the message.
  EXPECT_NE(s.find("\n   info         0x0  an-id-longer-than~ note\n"), std::string::npos) << s;
}

// The frame piece of the counter lines names the frame pointer, the
// alignment and the pushes only where the function has them.
TEST(RegionSectionLines, FrameFacts) {
  section_fixture x;
  x.f->frame_size = 40;
  x.f->frame_pointer = false;
  x.f->realign = 0;
  x.f->pushes = 0;
  std::string s = x.text();
  EXPECT_NE(s.find("  frame 40 B\n   regs used gpr "), std::string::npos) << s;
  x.f->frame_pointer = true;
  x.f->realign = 32;
  x.f->pushes = 3;
  s = x.text();
  EXPECT_NE(s.find("  frame 40 B +fp align 32 pushes 3\n   regs used gpr "), std::string::npos)
      << s;
  EXPECT_NE(s.find("\n   uops "), std::string::npos) << s;
}

// A path through rep string instructions says beside its bound that each
// count adds to it: prefix and mnemonic, each form once.
TEST(RegionSectionLines, RepStringsBesideTheBound) {
  section_fixture x;
  path_estimate p = path(4, 4, 2.5, 1.5, limiter::latency);
  // Any instruction stands in: the writer takes the first two words of its
  // text.
  p.per_count_excluded = {6, 6};
  x.estimate().paths = {p};
  const std::string s = x.text();
  const std::string_view text = x.f->insns[6].text();
  const size_t blank = text.find(' ');
  ASSERT_NE(blank, std::string_view::npos);
  const size_t end = std::min(text.find(' ', blank + 1), text.size());
  EXPECT_NE(s.find("\n     path 1  bound 4.00 + " + std::string(text.substr(0, end)) +
                   " per count → latency  latency 4.00"),
            std::string::npos)
      << s;
}

// A path whose bound rests on LLVM's latency of a division says so beside
// the bound, by mnemonic, each once.
TEST(RegionSectionLines, DataDependentLatencyBesideTheBound) {
  section_fixture x;
  path_estimate p = path(4, 4, 2.5, 1.5, limiter::latency);
  p.llvm_data_dependent = {6, 6};
  x.estimate().paths = {p};
  const std::string s = x.text();
  const std::string_view text = x.f->insns[6].text();
  const std::string mnemonic(text.substr(0, std::min(text.find(' '), text.size())));
  EXPECT_NE(s.find("\n     path 1  bound 4.00 on LLVM's latency of " + mnemonic +
                   " (data-dependent) → latency  latency 4.00"),
            std::string::npos)
      << s;
}

// An input named in the binary (a DWARF parameter) with an escape sequence
// in its name: the trip and growth lines show it escaped, like every other
// name from the binary.
TEST(RegionSectionLines, InputNamesFromTheBinaryAreEscaped) {
  section_fixture x;
  x.f->trips.inputs = {{"rdx", "\x1b[31mn"}};
  scales_as_half_of_input_0(x.f->trips.loops[0]);
  x.estimate().paths = {path(4, 4, 2.5, 1.5, limiter::latency)};
  const std::string s = x.text();
  EXPECT_EQ(s.find('\x1b'), std::string::npos) << s;
  EXPECT_NE(s.find("\n   growth 2 cycles/\\x1b[31mn\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n     trips \\x1b[31mn/2 · 2 cycles/\\x1b[31mn\n"), std::string::npos) << s;
}

// A loop counted per entry but not per call (its count names a value an
// enclosing loop changes) is left out of the growth for its count per call;
// a failed estimate beside it keeps the plain reason.
TEST(RegionSectionLines, GrowthNamesACountPerCallAsTheUnknown) {
  section_fixture x;
  scales_as_half_of_input_0(x.f->trips.loops[0]);
  x.f->trips.loops[0].per_call_least.reset();
  x.f->trips.loops[0].per_call_most.reset();
  x.estimate().paths = {path(4, 4, 2.5, 1.5, limiter::latency)};
  std::string s = x.text();
  const std::string label = x.ra.units[0].label;
  EXPECT_NE(s.find("\n   growth unknown  excludes " + label + " (iterations per call unknown)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\n     trips n/2\n"), std::string::npos) << s;
  // Only the lower count per call missing (it overflowed) is the same.
  scales_as_half_of_input_0(x.f->trips.loops[0]);
  x.f->trips.loops[0].per_call_least.reset();
  s = x.text();
  EXPECT_NE(s.find("\n   growth unknown  excludes " + label + " (iterations per call unknown)\n"),
            std::string::npos)
      << s;

  x.estimate().status = absl::FailedPreconditionError("");
  s = x.text();
  EXPECT_NE(s.find("\n   growth unknown  excludes " + label + " (iterations unknown)\n"),
            std::string::npos)
      << s;
}

// Records that rest on the values --assume gave alone: the unreached loop is
// not entered at all, and a count per call of plain numbers gives the cycles
// per call, its count times the path bounds.
TEST(RegionSectionLines, GivenValuesGiveCyclesPerCall) {
  section_fixture x;
  loop_trip& t = x.f->trips.loops[0];
  t.kind = trip_kind::unreached;
  t.per_call_least = trip_poly{};
  t.per_call_most = trip_poly{};
  t.fixed_inputs = true;
  x.estimate().paths = {path(4, 4, 2.5, 1.5, limiter::latency),
                        path(6, 6, 2.5, 1.5, limiter::latency)};
  std::string s = x.text();
  EXPECT_NE(s.find("\n     not entered\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n   growth 0 cycles/call\n"), std::string::npos) << s;

  t.kind = trip_kind::bounded;
  t.least.lo = t.least.hi = t.most.lo = t.most.hi = rational{6, 1};
  t.per_call_least = trip_poly{trip_term{{}, {6, 1}}};
  t.per_call_most = trip_poly{trip_term{{}, {6, 1}}};
  s = x.text();
  EXPECT_NE(s.find("\n   growth 24–36 cycles/call\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n     trips 6 · 24–36 cycles/call\n"), std::string::npos) << s;

  // Without the mark the same numbers are large-input answers: no total.
  t.fixed_inputs = false;
  s = x.text();
  EXPECT_EQ(s.find("growth"), std::string::npos) << s;
  EXPECT_NE(s.find("\n     trips 6\n"), std::string::npos) << s;
  t.kind = trip_kind::unreached;
  s = x.text();
  EXPECT_NE(s.find("\n     not entered for large inputs\n"), std::string::npos) << s;
}

TEST(RegionSectionLines, UnreachedUnknownFailedAndCapped) {
  section_fixture x;
  x.f->trips.loops[0].kind = trip_kind::unreached;
  x.estimate().paths = {path(1, 1, 1, 1, limiter::dispatch)};
  std::string s = x.text();
  EXPECT_NE(s.find("\n     not entered for large inputs\n"), std::string::npos) << s;
  // Unreached because a guard was decided by an order of two inputs: the
  // line names it.
  x.f->trips.inputs = {{"rdx", "lim"}, {"[rdi]:4", "[a]:4"}};
  x.f->trips.loops[0].assumes = {{0, 1, true}};
  s = x.text();
  EXPECT_NE(s.find("\n     not entered for large inputs (taking [a]:4 > lim)\n"), std::string::npos) << s;
  x.f->trips.loops[0].assumes.clear();

  x.f->trips.loops[0].kind = trip_kind::unknown;
  x.f->trips.loops[0].why = "its exits test loaded data";
  x.estimate().status = absl::FailedPreconditionError("");
  x.ra.units[0].paths_capped = true;
  s = x.text();
  EXPECT_NE(s.find("\n     trips unknown: its exits test loaded data\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n     no bounds: \n"), std::string::npos) << s;
  EXPECT_EQ(s.find("more paths"), std::string::npos);
  EXPECT_NE(s.find("\n   growth unknown  excludes " + x.ra.units[0].label +
                   " (iterations unknown)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("  1+ paths  cycles/iter\n"), std::string::npos) << s;

  x.estimate().status = absl::OkStatus();
  s = x.text();
  EXPECT_NE(s.find("\n     + more paths, not listed (at most 8)\n"), std::string::npos) << s;

  // A walk that did not run: its note on every unit, no growth text.
  x.f->trips.note = "indirect jumps make the control flow approximate";
  s = x.text();
  EXPECT_NE(s.find("\n     trips: indirect jumps make the control flow approximate\n"),
            std::string::npos)
      << s;
}

// The listing's marks from the first CPU's worst path, its producers (each
// dependency once) and its finding ids.
TEST(RegionSectionLines, ListingMarksProducersAndFindings) {
  section_fixture x;
  const unit& u = x.ra.units[0];
  path_estimate ports = path(3, 1, 3, 2, limiter::ports);
  ports.busiest_uops.assign(u.insns.size(), 0);
  ports.busiest_uops[1] = 1.5;
  dep carried{u.insns[0], u.insns[0], 1, true, -1};
  dep plain{u.insns[0], u.insns[1], 5, false, 1};
  ports.deps = {carried, plain};
  path_estimate cheaper = path(2, 2, 1, 1, limiter::latency);
  cheaper.deps = {carried};
  x.estimate().paths = {cheaper, ports};
  const uint64_t a0 = x.f->insns[u.insns[0]].address;
  const uint64_t a1 = x.f->insns[u.insns[1]].address;
  x.ra.cpus[0].findings = {{"loop-call", severity::warn, a1, "m"},
                           {"some-info", severity::info, a1, "m"}};

  std::string s;
  llvm::raw_string_ostream out(s);
  report_options o;
  o.deps = true;
  print_region(out, test::made_for_report(x.ra), o);
  // The worst path is limited by ports: the share on the busiest set.
  const std::string line1 = s.substr(s.rfind(qelt::format("{:#10x}  ", a1)));  // the listing
  const std::string first_line1 = line1.substr(0, line1.find('\n'));
  EXPECT_NE(first_line1.find("   1.50    "), std::string::npos) << first_line1;
  EXPECT_NE(first_line1.find("loop-call some-info <-" + qelt::format("{:#x}", a0) + "(5) "),
            std::string::npos)
      << first_line1;
  EXPECT_NE(s.find("<-" + qelt::format("{:#x}", a0) + "*(1) \n"), std::string::npos) << s;
  EXPECT_EQ(s.find("*(1) <-"), std::string::npos);  // the carried one only once

  // Latency-limited worst path: the chain's instructions are marked.
  path_estimate lat = path(9, 9, 1, 1, limiter::latency);
  lat.recurrence.chain = {u.insns[0]};
  x.estimate().paths = {lat};
  s.clear();
  print_region(out, test::made_for_report(x.ra), report_options{});
  const std::string line0 = s.substr(s.find(qelt::format("{:#10x}  ", a0)));
  EXPECT_NE(line0.substr(0, line0.find('\n')).find("  chain "), std::string::npos) << line0;
  EXPECT_EQ(s.find("<-"), std::string::npos);  // no producers without --deps
}

// The listing of `fixture`'s function `chain` as one region whose worst
// path is limited by a critical path through every other instruction, given
// last to first: how many instructions it marks as on the chain and the
// least CPU time of three listings, in seconds.
std::pair<size_t, double> chain_listing(const std::string& fixture) {
  const binary* bin = test::load_fixture(fixture);
  if (bin == nullptr) return {0, 0};
  std::shared_ptr<const func> f = test::analysed(*bin, "chain");
  if (f == nullptr) return {0, 0};
  region_analysis ra = test::whole_region(f, "chain", /*with_units=*/true);
  cpu_model cpu;
  cpu.name = "testcpu";
  ra.cpus = {test::blank_result(cpu, ra)};
  path_estimate p = path(1, 1, 0, 0, limiter::latency);
  for (size_t i = f->insns.size(); i-- > 0;)
    if (i % 2 == 0) p.critical_path.chain.push_back(uint32_t(i));
  ra.cpus[0].estimates.at(0).paths = {p};
  test::made_for_report(ra);
  std::string s;
  llvm::raw_string_ostream text(s);
  print_listing(text, ra, report_options{});
  size_t marks = 0;
  for (size_t at = s.find("  chain "); at != std::string::npos; at = s.find("  chain ", at + 1))
    ++marks;
  // Timed into a stream that keeps nothing, so that only the listing's own
  // work counts.
  double least = 1e9;
  for (int run = 0; run < 3; ++run) {
    llvm::raw_null_ostream out;
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    print_listing(out, ra, report_options{});
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    least = std::min(least, double(end.tv_sec - start.tv_sec) +
                                1e-9 * double(end.tv_nsec - start.tv_nsec));
  }
  return {marks, least};
}

// Each listed instruction's mark is looked up in the chain: eight times the
// instructions take about eight times as long to list, where a search of
// the whole chain for each would take sixty-four.
TEST(RegionSectionLines, ListingOfALongChainTakesLinearTime) {
  const auto [small_marks, small] = chain_listing("rp_chain_10k.o");
  const auto [large_marks, large] = chain_listing("rp_chain_80k.o");
  // The adds and the ret at index 10000 (80000): every even index.
  EXPECT_EQ(small_marks, 5001u);
  EXPECT_EQ(large_marks, 40001u);
  ASSERT_GT(small, 0);
  EXPECT_LT(large / small, 16) << small << " s, then " << large << " s";
}

TEST(RegionSectionLines, ColoursOfTheCells) {
  section_fixture x;
  std::string s;
  llvm::raw_string_ostream out(s);
  out.enable_colors(true);
  path_estimate p = path(3, 1, 3, 2, limiter::ports);
  cost_cell(out, p, limiter::latency, "", p.latency);
  cost_cell(out, p, limiter::ports, " (p0)", p.ports);
  EXPECT_EQ(s, "  \x1b[0;37mlatency 1.00\x1b[0m  \x1b[0;1;33mports 3.00 (p0)\x1b[0m");
}

}  // namespace
}  // namespace qelt
