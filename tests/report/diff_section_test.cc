// The diff section on hand-written functions with hand-set estimates: the
// title and places, the counter rows, the code row, the unit pair rows per
// CPU model and the opcode line.
#include "report/diff_section.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "analysis/region_analysis.h"
#include "analysis/compare/region_comparison.h"
#include "analysis/units.h"
#include "binary/machine/cpu.h"
#include "llvm/Support/raw_ostream.h"
#include "report/report_options.h"
#include "support/loaded.h"
#include "support/whole_region.h"

namespace qelt {
namespace {

struct side {
  std::shared_ptr<func> f;
  region_analysis ra;
};

side side_of(const std::string& fixture, const std::string& name) {
  side s;
  const binary* bin = test::load_fixture(fixture);
  if (!bin) return s;
  s.f = test::analysed(*bin, name);
  if (!s.f) return s;
  s.ra = test::whole_region(s.f, name, /*with_units=*/true);
  return s;
}

// One CPU result whose single unit has one path of this bound and limiter,
// or a failed estimate.
cpu_result result_of(const cpu_model& cpu, const side& s, double bound, limiter lim,
                     bool failed = false) {
  cpu_result cr = test::blank_result(cpu, s.ra);
  if (failed) {
    cr.estimates[0].status = absl::FailedPreconditionError("no scheduling model");
  } else {
    path_estimate p;
    p.bound = bound;
    p.limiter = lim;
    cr.estimates[0].paths = {p};
  }
  return cr;
}

// The section of `a` against `b` as the analysis run would have them: with
// growth, summaries and their comparison made.
std::string section(region_analysis a, region_analysis b, bool listing = false) {
  std::string s;
  llvm::raw_string_ostream out(s);
  report_options o;
  o.listing = listing;
  test::made_for_report(a);
  test::made_for_report(b);
  print_region_diff(out, a, b, compare_regions(a, b, /*bytes_only=*/false), o);
  return s;
}

std::vector<std::string> lines_of(const std::string& s) { return absl::StrSplit(s, '\n'); }

const char* const counter_labels[] = {
    "instructions", "bytes", "uops", "loops", "calls", "frame bytes", "spill stores",
    "spill reloads", "spill ops in loops", "spill ops in registers", "invariant loads (loop)",
    "peak live gpr", "peak live vec", "peak live mask", "zmm insns", "ymm insns", "xmm insns",
    "branches", "cond branches", "cond branches (loop)", "stack refs", "stack refs (loop)",
    "dead defs", "warnings"};

TEST(DiffSection, TwoIdenticalRegions) {
  side a = side_of("rp_diff_a.o", "lane");
  ASSERT_TRUE(a.f);
  const std::string s = section(a.ra, a.ra, true);
  std::vector<std::string> l = lines_of(s);
  ASSERT_GT(l.size(), 30u) << s;
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "━━ diff lane");
  EXPECT_TRUE(absl::StartsWith(l[2], "   A  ")) << l[2];
  EXPECT_TRUE(absl::EndsWith(l[2], "rp_diff_a.o  lane")) << l[2];
  EXPECT_TRUE(absl::StartsWith(l[3], "   B  ")) << l[3];
  EXPECT_EQ(l[4], "                                  A         B  Δ");
  // Every counter row in table order, each ending in "="; no class rows.
  for (size_t k = 0; k < std::size(counter_labels); ++k) {
    const std::string& row = l[5 + k];
    EXPECT_TRUE(absl::StartsWith(row, std::string("   ") + counter_labels[k])) << row;
    EXPECT_TRUE(absl::EndsWith(row, "  =")) << row;
  }
  EXPECT_EQ(l[5], "   instructions                  11        11  =");
  EXPECT_EQ(l[6], "   bytes                         27        27  =");
  EXPECT_EQ(l[29], "   code                  identical");
  EXPECT_EQ(s.find("opcodes:"), std::string::npos);
  // The listing: its blank line, then aligned rows only.
  EXPECT_EQ(l[30], "");
  for (size_t k = 31; k + 1 < l.size(); ++k)
    EXPECT_TRUE(absl::StartsWith(l[k], "   ")) << l[k];
}

TEST(DiffSection, ReplacedInstructionAndAChangedLoweringClass) {
  side a = side_of("rp_diff_a.o", "lane");
  side b = side_of("rp_diff_b.o", "lane");
  ASSERT_TRUE(a.f && b.f);
  std::string s = section(a.ra, b.ra);
  EXPECT_NE(s.find("\n   code                  1 insns differ, +0 B\n"), std::string::npos) << s;
  // add 2→1 and sub 1→2 change by one each; their order among equals is free.
  EXPECT_NE(s.find("\n   opcodes: "), std::string::npos) << s;
  EXPECT_NE(s.find("-add 2→1  "), std::string::npos) << s;
  EXPECT_NE(s.find("+sub 1→2  "), std::string::npos) << s;
  EXPECT_TRUE(absl::EndsWith(s, "  \n")) << s;
  EXPECT_EQ(s.find("   narrowing "), std::string::npos) << s;

  // One more narrowing in B: its row, alone of the classes, stands between
  // dead defs and warnings.
  b.f->insns[2].lowering = lowering_class::narrowing;
  s = section(a.ra, b.ra);
  EXPECT_NE(s.find("  =\n   narrowing                      0         1  +1\n   warnings "),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("   move "), std::string::npos) << s;
}

TEST(DiffSection, UnitPairRowsPerCpu) {
  side a = side_of("rp_diff_a.o", "lane");
  side b = side_of("rp_diff_b.o", "lane");
  ASSERT_TRUE(a.f && b.f);
  ASSERT_EQ(a.ra.units.size(), 1u);
  ASSERT_EQ(b.ra.units.size(), 1u);
  cpu_model one, two;
  one.name = "cpu-one";
  two.name = "cpu-two";
  a.ra.cpus = {result_of(one, a, 2, limiter::latency), result_of(two, a, 3, limiter::ports)};
  b.ra.cpus = {result_of(one, b, 2.5, limiter::ports),
               result_of(two, b, 0, limiter::none, true)};
  const std::string s = section(a.ra, b.ra);
  EXPECT_NE(s.find("\n   code                  1 insns differ, +0 B\n"
                   "   cpu-one\n"
                   "   region ↔ region  1 insns differ\n"
                   "     min cycles/pass           2.00      2.50  +0.50\n"
                   "     max cycles/pass           2.00      2.50  +0.50\n"
                   "     path 1                    2.00      2.50  +0.50\n"
                   "                         limiter latency → ports\n"
                   // The failed estimate on B leaves only the pair line.
                   "   cpu-two\n"
                   "   growth excludes A none · B region (iterations unknown)\n"
                   "   region ↔ region  1 insns differ\n"
                   "   opcodes: "),
            std::string::npos)
      << s;
}

// The loop pairs of a CPU block in the order of their change: the largest
// change of bound first, equal changes in A's unit order.
TEST(DiffSection, LoopPairsWithTheLargestChangeFirst) {
  side a = side_of("rp_diff_a.o", "two_loops");
  side b = side_of("rp_diff_b.o", "two_loops");
  ASSERT_TRUE(a.f && b.f);
  ASSERT_EQ(a.ra.units.size(), 2u);
  ASSERT_EQ(b.ra.units.size(), 2u);
  cpu_model cpu;
  cpu.name = "cpu";
  auto bounds = [&](side& s, double first, double second) {
    cpu_result cr = test::blank_result(cpu, s.ra);
    cr.estimates[0].paths = {path_estimate{}};
    cr.estimates[0].paths[0].bound = first;
    cr.estimates[1].paths = {path_estimate{}};
    cr.estimates[1].paths[0].bound = second;
    s.ra.cpus = {cr};
  };
  const std::string first = "   " + a.ra.units[0].label + " ↔ " + b.ra.units[0].label + "  ";
  const std::string second = "   " + a.ra.units[1].label + " ↔ " + b.ra.units[1].label + "  ";
  struct row {
    double a0, a1, b0, b1;
    bool second_first;
  };
  for (const row& r : {row{1, 1, 1.5, 4, true}, row{1, 1, 3, 1.5, false},
                       row{2, 2, 2, 2, false}, row{2, 5, 3, 4, false}}) {
    bounds(a, r.a0, r.a1);
    bounds(b, r.b0, r.b1);
    const std::string s = section(a.ra, b.ra);
    const size_t p0 = s.find(first), p1 = s.find(second);
    ASSERT_NE(p0, std::string::npos) << s;
    ASSERT_NE(p1, std::string::npos) << s;
    EXPECT_EQ(p1 < p0, r.second_first) << s;
  }
}

TEST(DiffSection, RegionWithoutAFunctionOrResults) {
  // A region record without its function still gives a section (all zero).
  region_analysis empty;
  empty.name = "nothing";
  const std::string s = section(empty, empty, true);
  EXPECT_TRUE(absl::StartsWith(s, "\n━━ diff nothing\n   A    \n   B    \n")) << s;
  EXPECT_NE(s.find("   code                  identical\n\n"), std::string::npos) << s;
}

}  // namespace
}  // namespace qelt
