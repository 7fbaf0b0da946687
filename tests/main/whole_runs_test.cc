// The program on compiled fixtures with all its worker pools: a region
// analysis on several CPU models, the JSON overview of one build and a run
// over two builds. Labelled for the thread-sanitizer stage; the
// address-sanitizer stage runs it with every other test. A sanitizer report
// ends the child with a failing status and its text on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_strict.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Compiled loops with DWARF parameters and trip counts: every function is a
// region with a block per CPU model; the assumption names a register.
TEST(WholeRuns, RegionsOnThreeCpus) {
  const std::string corpus = fixture("trip_corpus_o3.o");
  test::run_result list = run_qelt({"--list", corpus});
  ASSERT_EQ(list.status, 0) << list.err;
  test::run_result r =
      run_qelt({"--cpu=skylake,znver4,i486", "--assume=rsi=64", "--region=*", corpus});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const size_t regions = count_of(r.out, "\n━━ ");
  EXPECT_EQ(regions, count_of(list.out, "\n  ")) << list.out;
  EXPECT_GE(regions, 6u);
  for (const char* cpu : {"\n ▸ skylake", "\n ▸ znver4", "\n ▸ i486"})
    EXPECT_EQ(count_of(r.out, cpu), regions) << cpu;
  EXPECT_NE(r.out.find("\n     trips n/32"), std::string::npos);
}

// The overview of a compiled object: each function analysed whole on one
// pool item; the document reads strictly and lists every function.
TEST(WholeRuns, JsonSurvey) {
  test::run_result r = run_qelt({"--json", "--cpu=skylake,graniterapids", fixture("drv_many.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string error;
  std::optional<test::json_node> doc = test::parse_json_strict(r.out, &error);
  ASSERT_TRUE(doc.has_value()) << error;
  EXPECT_EQ((*doc)["cpus"].size(), 2u);
  EXPECT_EQ((*doc)["functions"].size(), 40u);
}

// Two linked builds of one source: every region pairs, each pair gets its
// diff section with both CPU models.
TEST(WholeRuns, TwoBuilds) {
  test::run_result r = run_qelt({"--cpu=skylake,znver4", "--region=*", fixture("drv_diff_a.so"),
                                 fixture("drv_diff_b.so")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count_of(r.out, "\n━━ diff "), 7u);
  EXPECT_EQ(count_of(r.out, "\n   B  " + fixture("drv_diff_b.so")), 7u);
}

// Source lines read on several threads at once: the pairing of two builds
// looks up the source line of every unit's head on the pool, and the
// listing then shows the lines of each instruction. LLVM's DWARF reader
// fills its caches on those lookups.
TEST(WholeRuns, SourceLinesOfTwoBuilds) {
  test::run_result r = run_qelt({"--cpu=skylake", "--source", "--region=*",
                                 fixture("drv_pairs_a.so"), fixture("drv_pairs_b.so")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GE(count_of(r.out, "\n━━ diff "), 4u);
  EXPECT_NE(r.out.find("diff_pairs.c:"), std::string::npos);
}

}  // namespace
}  // namespace qelt
