// Loops of two builds pair with their counterparts by their source places,
// end to end in text and JSON (diff_places.c): copies of one inlined loop by
// their call sites, a loop headed by an inlined load at its own line, one
// loop under _sse2 and _avx2 names, main loops with main loops at two vector
// widths, an unrolled loop with its rolled form and the work each does per
// iteration, and two loops nothing tells apart, which say so.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/json_strict.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::json_node;
using test::run_qelt;

test::run_result diff(const std::string& a, const std::string& b, std::vector<std::string> flags) {
  std::vector<std::string> args = {"--cpu=skylake", "--nolisting"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(fixture("drv_places_" + a + ".so"));
  args.push_back(fixture("drv_places_" + b + ".so"));
  return run_qelt(args);
}

std::string text(const std::string& a, const std::string& b, const std::string& region) {
  test::run_result r = diff(a, b, {"--color=never", "--region=" + region});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

json_node first_diff(const std::string& a, const std::string& b, const std::string& region) {
  test::run_result r = diff(a, b, {"--json", "--region=" + region});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string error;
  std::optional<json_node> doc = test::parse_json_strict(r.out, &error);
  EXPECT_TRUE(doc) << error;
  if (!doc || (*doc)["diffs"].size() != 1) return json_node{};
  return (*doc)["diffs"][0];
}

TEST(DiffPlaces, CopiesOfInlinedCodePairByTheirCallSites) {
  // gcc lays the first call site's copy out first, clang (with the hint
  // turned round) the second's: each copy still pairs with its own.
  const json_node d = first_diff("gcc", "clang", "two_sites");
  const json_node& ups = d["unit_pairs"];
  ASSERT_EQ(ups.size(), 2u);
  std::set<std::string> sites;
  for (const json_node& up : ups.items) {
    ASSERT_EQ(up["head_a"]["inlined_at"].size(), 1u);
    ASSERT_EQ(up["head_b"]["inlined_at"].size(), 1u);
    EXPECT_EQ(up["head_a"]["line"].text, "25");
    EXPECT_EQ(up["head_a"]["inlined_at"][0]["line"].text,
              up["head_b"]["inlined_at"][0]["line"].text);
    sites.insert(up["head_a"]["inlined_at"][0]["line"].text);
  }
  EXPECT_EQ(sites, (std::set<std::string>{"31", "32"}));
  EXPECT_EQ(d["units_only_a"].size() + d["units_only_b"].size(), 0u);

  const std::string out = text("gcc", "clang", "two_sites");
  EXPECT_EQ(test::count_of(out, "     head diff_places.c:25 inlined at diff_places.c:31 | "
                       "diff_places.c:25 inlined at diff_places.c:31\n"),
            1u)
      << out;
  // Trips in the region section's words, not the JSON's.
  EXPECT_NE(out.find("  not entered for large inputs | "), std::string::npos) << out;
  EXPECT_EQ(out.find("unreached"), std::string::npos) << out;
}

TEST(DiffPlaces, AHeadFromAnInlinedLoadIsTheLoopsOwnLine) {
  for (const char* b : {"clang", "unroll"}) {
    const json_node d = first_diff("gcc", b, "common_prefix");
    ASSERT_EQ(d["unit_pairs"].size(), 1u) << b;
    const json_node& up = d["unit_pairs"][0];
    // The loop's line in common_prefix, not load64's (line 12).
    EXPECT_EQ(up["head_a"]["line"].text, "40") << b;
    EXPECT_FALSE(up["head_a"].has("inlined_at")) << b;
    EXPECT_NE(up["head_b"]["line"].text, "12") << b;
  }
}

TEST(DiffPlaces, IsaVariantsOfOneFunctionPair) {
  // The loop of mix_rows_sse2 (line 51) and of mix_rows_avx2 (line 70),
  // inlined at one call site: main loop with main loop, the scalar fallback
  // with the scalar fallback; B's epilogue has no partner.
  const json_node d = first_diff("sse2", "avx2", "mix_all");
  ASSERT_EQ(d["unit_pairs"].size(), 2u);
  for (const json_node& up : d["unit_pairs"].items) {
    EXPECT_EQ(up["head_a"]["line"].text, "51");
    EXPECT_EQ(up["head_b"]["line"].text, "70");
    EXPECT_EQ(up["head_b"]["inlined_at"][0]["line"].text, "75");
  }
  EXPECT_EQ(d["units_only_b"].size(), 1u);
  const std::string out = text("sse2", "avx2", "mix_all");
  EXPECT_NE(out.find("  trips n/8 (taking s − d > 4·n, d < s) | trips n/32 (taking s − d > 4·n, d < s)"
                     "  23 insns differ\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" only in B  trips ≤ 7 "), std::string::npos) << out;

  // Functions named for their instruction sets pair by name.
  const json_node f = first_diff("sse2", "avx2", "fold_*");
  EXPECT_EQ(f["paired_by"].str(), "name");
  EXPECT_EQ(f["a"]["label"].str(), "fold_sse2");
  EXPECT_EQ(f["b"]["label"].str(), "fold_avx2");
}

TEST(DiffPlaces, MainLoopsPairWithMainLoopsAtTwoWidths) {
  // Trips unknown on both sides: the loops moving the most per iteration
  // pair, the scalar remainders pair, and B's vector epilogue stays alone.
  const std::string out = text("sse2", "avx2", "scale_rows");
  EXPECT_NE(out.find("  trips ≤ 268435455 | trips ≤ 67108863  15 insns differ\n"
                     "     head diff_places.c:81 | diff_places.c:81\n"
                     "     work 96 | 384 bytes/iter (×4)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  trips unknown: its exits test loaded data | "
                     "trips unknown: its exits test loaded data  5 insns differ\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" only in B  trips ≤ 536870911  diff_places.c:81\n"), std::string::npos)
      << out;
}

TEST(DiffPlaces, AnUnrolledLoopPairsAndComparesByItsWork) {
  // gcc -funroll-loops repeats the body eight times: still the same loop.
  for (const char* region : {"scale_rows", "add_rows"}) {
    const json_node d = first_diff("gcc", "unroll", region);
    ASSERT_EQ(d["unit_pairs"].size(), 1u) << region;
    const json_node& work = d["unit_pairs"][0]["work"];
    ASSERT_TRUE(work["a"].as_double() && work["b"].as_double()) << region;
    EXPECT_EQ(*work["b"].as_double(), 8 * *work["a"].as_double()) << region;
  }
  // Eight times the cycles for eight times the bytes: the same cost per
  // byte, so the change is grey, not red.
  test::run_result r = diff("gcc", "unroll", {"--color=always", "--region=add_rows"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("work 2 | 16 bytes/iter (×8)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     min cycles/iter           1.50     12.00  \x1b[0;90m+10.50\x1b[0m  "
                       "\x1b[0;90m0.75 → 0.75 cycles/byte\x1b[0m\n"),
            std::string::npos)
      << r.out;
}

TEST(DiffPlaces, PairsChosenAmongEqualsSaySo) {
  // Two loops of one line and one body on each side: either pairing is as
  // good, and both pairs say they were a choice among equals.
  const std::string out = text("gcc", "clang", "twins");
  EXPECT_EQ(test::count_of(out, "  tie: one of 3 alike candidates\n"), 2u) << out;
  const json_node d = first_diff("gcc", "clang", "twins");
  ASSERT_EQ(d["unit_pairs"].size(), 2u);
  for (const json_node& up : d["unit_pairs"].items) EXPECT_EQ(up["alike"].text, "3");
  // A pair with one best choice is no tie.
  const json_node c = first_diff("gcc", "clang", "common_prefix");
  EXPECT_EQ(c["unit_pairs"][0]["alike"].text, "1");
  EXPECT_EQ(text("gcc", "clang", "common_prefix").find("tie:"), std::string::npos);
}

}  // namespace
}  // namespace qelt
