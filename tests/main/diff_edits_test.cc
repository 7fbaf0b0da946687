// What a diff says of a real change, end to end: a library rebuilt after a
// small edit and at -O3 (diff_edits.c), and code whose debug information
// places its loops as other compilers do (diff_frames.s). Code that only
// moved is the same code, and each loop pairs with its counterpart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace qelt {
namespace {

using test::count_of;
using test::fixture;
using test::run_qelt;

std::string two_build_diff(const std::string& a, const std::string& b,
                           std::vector<std::string> flags, int status = 0) {
  std::vector<std::string> args = {"--cpu=skylake", "--color=never"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(fixture(a));
  args.push_back(fixture(b));
  test::run_result r = run_qelt(args);
  EXPECT_EQ(r.status, status) << r.err;
  return r.out + r.err;
}

// The lines of `out` that pair or leave out loops, each cut before its
// trip texts.
std::string pairing_lines(const std::string& out) {
  std::string lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.starts_with("   loop@")) {
      const size_t cut = line.find("  ", 3);
      lines += line.substr(3, cut == std::string::npos ? std::string::npos : cut - 3) + "\n";
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST(DiffEdits, CodeThatOnlyMovedIsTheSameCode) {
  // first and first_scaled changed, and the edit's new constant comes first
  // in the constant pool. Everything after them moved: second reads a
  // constant and calls a function that stayed, affine reads constants that
  // moved within the pool, pick's jump table moved with the data and its
  // entries with the code.
  const std::string out = two_build_diff("drv_edits_a.so", "drv_edits_b.so", {});
  EXPECT_NE(out.find("  function\n"
                     "            4→25           2→9       8         0/0→0/0       0→0     0→0"
                     "  first\n"
                     "             1→9           1→2       1         0/0→0/0       0→1     0→0"
                     "  first_scaled\n"
                     "   10 identical · 2 changed · 0 only in A · 1 only in B\n"),
            std::string::npos)
      << out;
  const std::string moved =
      two_build_diff("drv_edits_a.so", "drv_edits_b.so", {"--region=second;affine;pick"});
  for (const char* region : {"second\n", "affine\n", "pick\n"}) {
    const size_t at = moved.find("\n━━ diff " + std::string(region));
    ASSERT_NE(at, std::string::npos) << region << moved;
    const std::string section = moved.substr(at, moved.find("\n━━ diff", at + 1) - at);
    const std::string moved_count = region == std::string("second\n") ? "3" : "2";
    EXPECT_NE(section.find("\n   code                  identical, " + moved_count +
                           " only moved\n"),
              std::string::npos)
        << section;
    // The listing marks no row.
    EXPECT_EQ(section.find("\n ~ "), std::string::npos) << section;
    EXPECT_EQ(section.find("\n - "), std::string::npos) << section;
  }
}

TEST(DiffEdits, ALineAddedAboveAnInliningCallKeepsTheLoopPair) {
  const std::string out =
      two_build_diff("drv_edits_a.so", "drv_edits_b.so", {"--region=matched", "--nolisting"});
  EXPECT_NE(out.find("\n   code                  identical\n"), std::string::npos) << out;
  EXPECT_EQ(pairing_lines(out), "loop@0x1180 ↔ loop@0x1190\n") << out;
  EXPECT_NE(out.find("     head diff_edits.c:51 inlined at diff_edits.c:60 | "
                     "diff_edits.c:51 inlined at diff_edits.c:61\n"),
            std::string::npos)
      << out;
}

TEST(DiffEdits, ScalarAndVectorisedFormsOfOneLoopPair) {
  const std::string out =
      two_build_diff("drv_edits_a.so", "drv_edits_o3.so", {"--region=reduce_table", "--nolisting"});
  EXPECT_EQ(pairing_lines(out), "loop@0x11c0 ↔ loop@0x1520\n") << out;
  EXPECT_NE(out.find("     head diff_edits.c:74 | diff_edits.c:74\n"), std::string::npos) << out;
}

TEST(DiffEdits, ClonesPairWithTheirFunctionOrStayAlone) {
  // -O3 clones hash_run three times; the edited build has hash_run and a
  // function the other build lacks, which no clone may take by position.
  const std::string out = two_build_diff("drv_edits_o3.so", "drv_edits_b.so",
                               {"--region=re:hash_run.*|hash_added", "--nolisting"});
  EXPECT_NE(out.find("qelt: 1 of 3/2 regions paired across builds\n"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "\n━━ diff "), 1u) << out;
  EXPECT_NE(out.find("\n━━ diff hash_run.constprop.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("drv_edits_b.so  hash_run\n"), std::string::npos) << out;
}

TEST(DiffFrames, LoopsPairWhereverTheirDebugInformationPlacesThem) {
  struct row {
    const char* region;
    std::string loops;
    std::string heads;
  };
  const row rows[] = {
      // A long do-while headed at its body's first line and at its condition.
      {"dowhile", "loop@0x2 ↔ loop@0x2\n", "frames.c:170 | frames.c:222"},
      // A helper inlined at the head in A only.
      {"decode", "loop@0x10 ↔ loop@0x10\n", "bits.h:404 inlined at frames.c:1271 | frames.c:1271"},
      // A's code described as inlined into the function itself: no call site.
      {"selfish", "loop@0x26 ↔ loop@0x26\n", "frames.c:2134 | frames.c:2134"},
  };
  for (const row& r : rows) {
    const std::string out = two_build_diff("drv_frames_a.o", "drv_frames_b.o",
                                 {"--region=" + std::string(r.region), "--nolisting"});
    EXPECT_NE(out.find("\n   code                  identical\n"), std::string::npos) << out;
    EXPECT_EQ(pairing_lines(out), r.loops) << out;
    EXPECT_NE(out.find("     head " + r.heads + "\n"), std::string::npos) << out;
  }
}

TEST(DiffFrames, ScalarLoopsMeetTheirLikeBesideAVectorLoop) {
  // A: an unrolled scalar loop and its remainder. B: a vector loop, its
  // vector epilogue, an unrolled scalar fallback and a scalar remainder. The
  // scalar main loop pairs with the fallback, the remainders with each
  // other; B's vector loops have no counterpart.
  const std::string out =
      two_build_diff("drv_frames_a.o", "drv_frames_b.o", {"--region=remap", "--nolisting"});
  EXPECT_EQ(pairing_lines(out),
            "loop@0x3d ↔ loop@0xb2\n"
            "loop@0x8d ↔ loop@0x102\n"
            "loop@0x59 only in B\n"
            "loop@0x86 only in B\n")
      << out;
  // Of the four functions only remap is other code.
  const std::string all = two_build_diff("drv_frames_a.o", "drv_frames_b.o", {});
  EXPECT_NE(all.find("\n   3 identical · 1 changed · 0 only in A · 0 only in B\n"),
            std::string::npos)
      << all;
}

}  // namespace
}  // namespace qelt
