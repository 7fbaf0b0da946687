// The ranking of the two-build overview on hand-written functions whose
// counters are set by hand: the key's weights, its ties, and the totals.
#include "report/two_build_overview.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/region_analysis.h"
#include "analysis/compare/region_comparison.h"
#include "binary/machine/cpu.h"
#include "llvm/Support/raw_ostream.h"
#include "analysis/compare/pair_regions.h"
#include "report/report_options.h"
#include "support/loaded.h"
#include "support/whole_region.h"

namespace qelt {
namespace {

// A fresh record of `name` in the fixture, with its own function record so
// that a test may change it.
region_analysis overview_region(const std::string& fixture, const std::string& name) {
  const binary* bin = test::load_fixture(fixture);
  if (!bin) return {};
  return test::whole_region(test::analysed(*bin, name), name);
}

func& func_of(region_analysis& ra) { return const_cast<func&>(*ra.func); }

TEST(TwoBuildOverview, RankingWeightsTiesAndTotals) {
  // Five pairs of lane, then f alone in B and alone in A.
  std::vector<region_analysis> a, b;
  for (int k = 0; k < 5; ++k) a.push_back(overview_region("rp_diff_a.o", "lane"));
  for (int k = 0; k < 4; ++k) b.push_back(overview_region("rp_diff_b.o", "lane"));
  b.push_back(overview_region("rp_diff_a.o", "lane"));
  b.push_back(overview_region("rp_diff_b.o", "f"));
  a.push_back(overview_region("rp_diff_a.o", "f"));
  for (const region_analysis& ra : a) ASSERT_TRUE(ra.func);
  for (const region_analysis& ra : b) ASSERT_TRUE(ra.func);
  for (int k = 0; k < 5; ++k) func_of(a[k]).demangled = "pair" + std::to_string(k);
  const std::vector<region_pair> pairs = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4},
                                          {std::nullopt, 5}, {5, std::nullopt}};

  // pair0: 19 more bytes in B (key 19).
  func_of(b[0]).insns[0].length += 19;
  // pair1: one more warning in B (key 20).
  cpu_model cpu;
  for (region_analysis* ra : {&a[1], &b[1]}) {
    ra->cpus.resize(1);
    ra->cpus[0].cpu = &cpu;
  }
  b[1].cpus[0].findings = {{"spills", severity::warn, 0, "w"}, {"note", severity::info, 0, "i"}};
  // pair2: 4 bytes fewer (key 4) in two more differing instructions; pair3
  // differs in one instruction only (key 0); pair4 is A against A.
  func_of(b[2]).insns[0].length -= 2;
  func_of(b[2]).insns[1].length -= 2;

  // What the analysis run makes for the overview: the summaries and, per
  // two-sided pair, the byte comparison.
  for (region_analysis& ra : a) test::made_for_report(ra);
  for (region_analysis& ra : b) test::made_for_report(ra);
  std::vector<region_comparison> compared(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k)
    if (pairs[k].a && pairs[k].b)
      compared[k] = compare_regions(a[*pairs[k].a], b[*pairs[k].b], /*bytes_only=*/true);

  two_build_rows rows = rank_changed(a, b, pairs, compared);
  ASSERT_EQ(rows.changed.size(), 4u);
  EXPECT_EQ(rows.changed[0].name, "pair1");
  EXPECT_EQ(rows.changed[0].key, 20);
  EXPECT_EQ(rows.changed[1].name, "pair0");
  EXPECT_EQ(rows.changed[1].key, 19);
  EXPECT_EQ(rows.changed[2].name, "pair2");
  EXPECT_EQ(rows.changed[2].key, 4);
  EXPECT_EQ(rows.changed[2].insns_differ, 3u);
  EXPECT_EQ(rows.changed[3].name, "pair3");
  EXPECT_EQ(rows.changed[3].key, 0);
  EXPECT_EQ(rows.changed[3].insns_differ, 1u);
  EXPECT_EQ(rows.identical, 1u);
  EXPECT_EQ(rows.only_a, 1u);
  EXPECT_EQ(rows.only_b, 1u);
  // Both builds' lone function is f: each name is a view into its own build.
  ASSERT_EQ(rows.only_in_a, std::vector<std::string_view>{"f"});
  ASSERT_EQ(rows.only_in_b, std::vector<std::string_view>{"f"});
  EXPECT_EQ(rows.only_in_a[0].data(), a[5].func->demangled.data());
  EXPECT_EQ(rows.only_in_b[0].data(), b[5].func->demangled.data());

  std::string s;
  llvm::raw_string_ostream out(s);
  report_options o;
  o.top = 2;
  print_two_build_overview(out, rank_changed(a, b, pairs, compared), o);
  EXPECT_EQ(s,
            "\n"
            "           bytes         insns  differ    spills st/ld  peak vec    warn  function\n"
            "           27→27         11→11       1         0/0→0/0       0→0     0→1  pair1\n"
            "           27→46         11→11       2         0/0→0/0       0→0     0→0  pair0\n"
            "   ... 2 more changed (--top)\n"
            "   1 identical · 4 changed · 1 only in A · 1 only in B\n"
            // The names of the functions of one build alone.
            "   only in A: f\n"
            "   only in B: f\n");
  // No more names than --top.
  s.clear();
  o.top = 0;
  print_two_build_overview(out, rank_changed(a, b, pairs, compared), o);
  EXPECT_TRUE(s.ends_with("   only in A: ... 1 more (--top)\n   only in B: ... 1 more (--top)\n"))
      << s;

  // Indices outside the lists count as absent sides.
  rows = rank_changed(a, b, std::vector<region_pair>{{99, 0}, {0, 99}, {99, 99}},
                      std::vector<region_comparison>(3));
  EXPECT_TRUE(rows.changed.empty());
  EXPECT_EQ(rows.only_a, 1u);
  EXPECT_EQ(rows.only_b, 1u);
}

}  // namespace
}  // namespace qelt
