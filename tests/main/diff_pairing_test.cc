// Two builds whose loops, paths and functions must pair by what corresponds,
// end to end in text and JSON: an SSE loop against its AVX2 form, a loop
// without a partner beside a loop of another source line, loops of more than
// eight paths, a renamed function, and loops doing four and one element per
// iteration (diff_pairs.c; build B adds -mavx2 -DBUILD_B).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_strict.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::json_node;
using test::run_qelt;

test::run_result pairs(std::vector<std::string> flags) {
  std::vector<std::string> args = {"--cpu=skylake"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(fixture("drv_pairs_a.so"));
  args.push_back(fixture("drv_pairs_b.so"));
  return run_qelt(args);
}

// The diff section that starts with `title`, up to the next one.
std::string section_text(const std::string& out, const std::string& title) {
  const size_t p = out.find("━━ diff " + title);
  if (p == std::string::npos) return "";
  const size_t e = out.find("\n━━ diff", p);
  return out.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

json_node diffs(const std::string& regions) {
  test::run_result r = pairs({"--json", "--region=" + regions});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string error;
  std::optional<json_node> doc = test::parse_json_strict(r.out, &error);
  EXPECT_TRUE(doc) << error;
  return doc ? (*doc)["diffs"] : json_node{};
}

const json_node* diff_of(const json_node& diffs, const std::string& label) {
  for (const json_node& d : diffs.items)
    if (d["a"]["label"].str() == label) return &d;
  return nullptr;
}

TEST(DiffPairing, SseLoopsPairWithTheirAvx2Forms) {
  test::run_result r = pairs({"--color=never", "--region=slide"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = section_text(r.out, "slide\n");
  // Main loop with main loop, epilogue with epilogue, tail with tail: each
  // side's main loop has an exact count, its epilogue only a bound. The
  // wider loops differ in every vector instruction (13 and 4 of them); the
  // scalar tails are the same code.
  EXPECT_NE(s.find("  trips [s+0xc]:4/16 | trips [s+0xc]:4/64  13 insns differ\n"
                   "     head diff_pairs.c:18 | diff_pairs.c:18\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("  trips ≤ [s+0xc]:4/4 | trips ≤ [s+0xc]:4/8  4 insns differ\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("  trips ≤ [s+0xc]:4 | trips ≤ [s+0xc]:4\n"), std::string::npos) << s;
  EXPECT_EQ(s.find(" only in "), std::string::npos) << s;
  // The listing lines up the SSE and the VEX form of one operation, shows
  // both texts and marks them as different code.
  EXPECT_NE(s.find("\n ~ " + std::string("    1476  2 psubusw xmm1, xmm0                      ") +
                   "│     14a6  2 vpsubusw xmm1, xmm1, xmm0"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("\n -     1476"), std::string::npos) << s;

  const json_node ds = diffs("slide");
  const json_node* d = diff_of(ds, "slide");
  ASSERT_NE(d, nullptr);
  const json_node& ups = (*d)["unit_pairs"];
  ASSERT_EQ(ups.size(), 3u);
  for (const json_node& up : ups.items) {
    EXPECT_EQ(up["head_a"]["line"].text, "18");
    EXPECT_EQ(up["head_b"]["line"].text, "18");
    EXPECT_FALSE(up["paths_capped"].flag);
  }
  EXPECT_EQ((*d)["units_only_a"].size(), 0u);
  EXPECT_EQ((*d)["units_only_b"].size(), 0u);
  // The main loops: 16 and 64 elements per iteration.
  EXPECT_EQ(ups[0]["per_input"]["input"].str(), "[rdi+0xc]:4");
  EXPECT_EQ(ups[0]["per_input"]["name"].str(), "[s+0xc]:4");
  EXPECT_EQ(ups[0]["per_input"]["a"].as_double(), 1.0 / 16);
  EXPECT_EQ(ups[0]["per_input"]["b"].as_double(), 1.0 / 64);
  // The tails do one element per iteration on both sides.
  EXPECT_FALSE(ups[2].has("per_input"));
}

TEST(DiffPairing, LoopsOfFarSourceLinesStayUnpaired) {
  test::run_result r = pairs({"--color=never", "--region=tails", "--nolisting"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string s = section_text(r.out, "tails\n");
  // The first loop is in both builds; A's second loop (line 33) has no
  // partner, and B's loop at line 41 is too far away to be one.
  EXPECT_NE(s.find("  trips n | trips n\n     head diff_pairs.c:29 | diff_pairs.c:29\n"), std::string::npos)
      << s;
  EXPECT_EQ(s.find(" ↔ ", s.find(" ↔ ") + 1), std::string::npos) << s;
  EXPECT_NE(s.find(" only in A  trips n  diff_pairs.c:33\n"), std::string::npos) << s;
  EXPECT_NE(s.find(" only in B  trips n  diff_pairs.c:41\n"), std::string::npos) << s;

  const json_node ds = diffs("tails");
  const json_node* d = diff_of(ds, "tails");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ((*d)["unit_pairs"].size(), 1u);
  EXPECT_EQ((*d)["unit_pairs"][0]["head_a"]["line"].text, "29");
  EXPECT_TRUE((*d)["unit_pairs"][0]["head_a"]["file"].str().ends_with("diff_pairs.c"));
  ASSERT_EQ((*d)["units_only_a"].size(), 1u);
  ASSERT_EQ((*d)["units_only_b"].size(), 1u);
  EXPECT_NE((*d)["units_only_a"][0].text, (*d)["unit_pairs"][0]["a"].text);
}

TEST(DiffPairing, CappedPathsPairOnlyThroughTheSameBranches) {
  test::run_result r = pairs({"--color=never", "--region=branchy;branchy_last", "--nolisting"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first branch laid out the other way round: each build keeps the
  // eight paths of another side of it.
  const std::string first = section_text(r.out, "branchy\n");
  EXPECT_NE(first.find("\n     paths capped at 8 in A and B: none of the kept paths take the "
                       "same branches\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("\n     path "), std::string::npos) << first;
  // The last branch the other way round: the same eight paths, in another
  // order.
  const std::string last = section_text(r.out, "branchy_last\n");
  EXPECT_NE(last.find("\n     paths capped at 8 in A and B: paired where they take the same "
                      "branches\n     path 1|2 "),
            std::string::npos)
      << last;

  const json_node ds = diffs("branchy;branchy_last");
  const json_node* d = diff_of(ds, "branchy");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ((*d)["unit_pairs"].size(), 1u);
  EXPECT_TRUE((*d)["unit_pairs"][0]["paths_capped"].flag);
  EXPECT_EQ((*d)["unit_pairs"][0]["path_pairs"].size(), 0u);
  d = diff_of(ds, "branchy_last");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ((*d)["unit_pairs"].size(), 1u);
  EXPECT_TRUE((*d)["unit_pairs"][0]["paths_capped"].flag);
  // Each path pairs with its twin through the same branches: the last
  // branch's two sides come in the other order in B.
  const json_node& pp = (*d)["unit_pairs"][0]["path_pairs"];
  ASSERT_EQ(pp.size(), 8u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(pp[k][0].text, std::to_string(k));
    EXPECT_EQ(pp[k][1].text, std::to_string(k ^ 1));
  }
}

TEST(DiffPairing, FunctionsPairedByPositionSaySo) {
  test::run_result r = pairs({"--color=never", "--region=*_name;sum_bytes", "--nolisting"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n━━ diff old_name ↔ new_name  paired by position\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n━━ diff sum_bytes\n"), std::string::npos) << r.out;

  const json_node ds = diffs("*_name;sum_bytes");
  ASSERT_NE(diff_of(ds, "old_name"), nullptr);
  EXPECT_EQ((*diff_of(ds, "old_name"))["paired_by"].str(), "position");
  EXPECT_EQ((*diff_of(ds, "old_name"))["b"]["label"].str(), "new_name");
  ASSERT_NE(diff_of(ds, "sum_bytes"), nullptr);
  EXPECT_EQ((*diff_of(ds, "sum_bytes"))["paired_by"].str(), "name");

  // The overview names the functions of one build alone.
  r = pairs({"--color=never"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(" · 1 only in A · 1 only in B\n"
                              "   only in A: old_name\n"
                              "   only in B: new_name\n"))
      << r.out;
}

TEST(DiffPairing, LoopsOfOtherWorkPerIterationCompareByTheCostPerInput) {
  // A does four bytes per iteration in 3 cycles, B one in 1: fewer cycles
  // per iteration, yet more per byte, so the change is red.
  test::run_result r = pairs({"--color=never", "--region=sum_bytes", "--nolisting"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  trips n/4 | trips n  11 insns differ\n"
                       "     head diff_pairs.c:101 | diff_pairs.c:101\n"
                       "     min cycles/iter           3.00      1.00  -2.00  0.75 → 1 cycles/n\n"
                       "     max cycles/iter           3.00      1.00  -2.00  0.75 → 1 cycles/n\n"
                       "     path 1                    3.00      1.00  -2.00  0.75 → 1 cycles/n\n"),
            std::string::npos)
      << r.out;
  // The unrolled loop's remainder has no partner.
  EXPECT_NE(r.out.find(" only in A  trips ≤ 3  diff_pairs.c:101\n"), std::string::npos) << r.out;
  r = pairs({"--color=always", "--region=sum_bytes", "--nolisting"});
  EXPECT_NE(r.out.find("  \x1b[0;1;31m-2.00\x1b[0m  \x1b[0;31m0.75 → 1 cycles/n\x1b[0m\n"),
            std::string::npos)
      << r.out;

  const json_node ds = diffs("sum_bytes");
  const json_node* d = diff_of(ds, "sum_bytes");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ((*d)["unit_pairs"].size(), 1u);
  const json_node& per = (*d)["unit_pairs"][0]["per_input"];
  EXPECT_EQ(test::key_order_fault(per, {"input", "name", "a", "b"}), "");
  EXPECT_EQ(per["input"].str(), "rsi");
  EXPECT_EQ(per["name"].str(), "n");
  EXPECT_EQ(per["a"].as_double(), 0.25);
  EXPECT_EQ(per["b"].as_double(), 1.0);
}

}  // namespace
}  // namespace qelt
