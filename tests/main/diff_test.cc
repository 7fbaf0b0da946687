// Two builds of one C file end to end: the two-build overview, the diff
// sections of replaced, re-registered, moved and vectorised code, and the
// driver's pairing of named regions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

test::run_result two_builds(std::vector<std::string> flags) {
  std::vector<std::string> args = {"--cpu=skylake", "--color=never"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(fixture("drv_diff_a.so"));
  args.push_back(fixture("drv_diff_b.so"));
  return run_qelt(args);
}

// The text between `from` and the next line that starts with `to`.
std::string between(const std::string& s, const std::string& from, const std::string& to) {
  size_t p = s.find(from);
  if (p == std::string::npos) return "";
  size_t e = s.find(to, p + from.size());
  return s.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

TEST(TwoBuilds, OverviewRanksTheChangedFunctions) {
  test::run_result r = two_builds({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // scale leads on its byte growth (its differing instructions without the
  // padding nops); swapped (two differing instructions) and replaced (one)
  // tie on key 0 and go by their differing instructions. same, helper and
  // caller (a moved call) are identical.
  EXPECT_EQ(r.out,
            "   cpu skylake\n"
            "\n"
            "           bytes         insns  differ    spills st/ld  peak vec    warn  function\n"
            "           39→93         11→26      15         0/0→0/0       2→3     0→1  scale\n"
            "             5→5           3→3       2         0/0→0/0       0→0     0→0  swapped\n"
            "             6→6           3→3       1         0/0→0/0       0→0     0→0  replaced\n"
            "   3 identical · 3 changed · 1 only in A · 1 only in B\n"
            "   only in A: only_a\n"
            "   only in B: only_b\n");

  r = two_builds({"--top=1"});
  EXPECT_NE(r.out.find("  scale\n   ... 2 more changed (--top)\n   3 identical · 3 changed"),
            std::string::npos)
      << r.out;
  r = two_builds({"--top=0"});
  EXPECT_NE(r.out.find("  function\n   ... 3 more changed (--top)\n"), std::string::npos)
      << r.out;

  // A build against itself: nothing changed.
  r = run_qelt({"--cpu=skylake", "--color=never", fixture("drv_diff_a.so"),
                fixture("drv_diff_a.so")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(absl::EndsWith(r.out, "  function\n   7 identical · 0 changed · 0 only in A · "
                                    "0 only in B\n"))
      << r.out;
}

// A gcc object against its own linked build: the branch to the cold part
// is relocated through .text.unlikely in the object and a plain address in
// the executable, and both name checked_div.cold, so the code is identical
// and that branch only moved.
TEST(TwoBuilds, ObjectAgainstItsLinkedBuild) {
  test::run_result r = run_qelt({"--cpu=skylake", "--color=never", "--region=checked_div",
                                 fixture("drv_cold.o"), fixture("drv_cold")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string hot = between(r.out, "━━ diff checked_div\n", "\n━━ diff");
  EXPECT_NE(hot.find("\n   code                  identical, 1 only moved\n"), std::string::npos)
      << hot;
  r = run_qelt({"--cpu=skylake", "--color=never", "--region=checked_div", fixture("drv_cold.o")});
  EXPECT_NE(r.out.find(" <checked_div.cold>"), std::string::npos) << r.out;
}

TEST(TwoBuilds, DiffSectionsOfSmallChanges) {
  test::run_result r = two_builds({"--region=replaced;swapped;caller"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string replaced = between(r.out, "━━ diff replaced\n", "\n━━ diff");
  EXPECT_NE(replaced.find("\n   instructions                   3         3  =\n"),
            std::string::npos)
      << replaced;
  EXPECT_NE(replaced.find("\n   code                  1 insns differ, +0 B\n"),
            std::string::npos)
      << replaced;
  EXPECT_NE(replaced.find("\n   opcodes: -and 1→0  +or 0→1  \n"), std::string::npos)
      << replaced;
  // and out, or in: a removal row, then an addition row.
  const size_t minus = replaced.find("\n -  ");
  const size_t plus = replaced.find("\n +  ");
  ASSERT_NE(minus, std::string::npos) << replaced;
  ASSERT_NE(plus, std::string::npos) << replaced;
  EXPECT_LT(minus, plus);
  EXPECT_NE(replaced.find(" and ", minus), std::string::npos);
  EXPECT_NE(replaced.find(" or ", plus), std::string::npos);

  // Other registers, same opcodes: aligned rows only, but the bytes differ,
  // and the two rows of other registers say so.
  const std::string swapped = between(r.out, "━━ diff swapped\n", "\n━━ diff");
  EXPECT_NE(swapped.find("\n   code                  2 insns differ, +0 B\n"),
            std::string::npos)
      << swapped;
  EXPECT_EQ(swapped.find("opcodes:"), std::string::npos) << swapped;
  EXPECT_EQ(swapped.find("\n - "), std::string::npos) << swapped;
  EXPECT_EQ(swapped.find("\n + "), std::string::npos) << swapped;
  EXPECT_EQ(test::count_of(swapped, "\n ~ "), 2u) << swapped;

  // The calls moved with the function and kept their target: the same code,
  // two instructions of which only moved, and no row marked.
  const std::string caller = between(r.out, "━━ diff caller\n", "\n━━ diff");
  EXPECT_NE(caller.find("\n   code                  identical, 2 only moved\n"),
            std::string::npos)
      << caller;
  EXPECT_EQ(caller.find("\n ~ "), std::string::npos) << caller;
  EXPECT_NE(caller.find("\n     ... 8 aligned ...\n"), std::string::npos) << caller;
  EXPECT_EQ(caller.find("\n - "), std::string::npos) << caller;
}

TEST(TwoBuilds, ListingWidthAndNoListing) {
  test::run_result r = two_builds({"--region=replaced", "--width=69", "--att"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cells of 30 bytes, AT&T texts.
  const size_t minus = r.out.find("\n - ");
  ASSERT_NE(minus, std::string::npos) << r.out;
  const std::string row = r.out.substr(minus + 1, r.out.find('\n', minus + 1) - minus - 1);
  EXPECT_EQ(row.size(), 3u + 30 + 5 + 30) << row;
  EXPECT_NE(row.find(" andl %esi, %edi"), std::string::npos) << row;

  r = two_builds({"--region=replaced", "--nolisting"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(absl::EndsWith(r.out, "   opcodes: -and 1→0  +or 0→1  \n")) << r.out;
}

TEST(TwoBuilds, VectorisedLoopAgainstAScalarOne) {
  test::run_result r = two_builds({"--region=scale"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& s = r.out;
  EXPECT_NE(s.find("\n   bytes                         39        93  +54\n"), std::string::npos)
      << s;
  EXPECT_NE(s.find("\n   code                  15 insns differ, 1 only moved, +54 B\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\n   skylake\n"), std::string::npos) << s;
  // The scalar loop finds its counterpart: the pair line, both trip counts
  // and the bound rows of the pair.
  const size_t pair = s.find(" ↔ loop@");
  ASSERT_NE(pair, std::string::npos) << s;
  EXPECT_NE(s.find("\n     min cycles/iter ", pair), std::string::npos) << s;
  EXPECT_NE(s.find("\n     max cycles/iter ", pair), std::string::npos) << s;
  EXPECT_NE(s.find("\n     path 1 ", pair), std::string::npos) << s;
  EXPECT_NE(s.find("\n   opcodes: "), std::string::npos) << s;
  EXPECT_NE(s.find("+mulps 0→"), std::string::npos) << s;
  EXPECT_EQ(s.find("mulss"), s.find("mulss xmm1, xmm0")) << s;  // the scalar tail stays
}

TEST(TwoBuilds, DriverPairsNamedRegionsAndSaysWhatIsLeftOver) {
  // only_a is missing in B: one pair of two A regions.
  test::run_result r = two_builds({"--region=replaced;only_a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(absl::EndsWith(r.err, "qelt: 1 of 2/1 regions paired across builds\n")) << r.err;
  EXPECT_NE(r.out.find("━━ diff replaced\n"), std::string::npos);
  EXPECT_EQ(r.out.find("━━ diff only_a"), std::string::npos);

  // The one-sided regions of the two builds pair by position, and the
  // section says so.
  r = two_builds({"--region=only_a;only_b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("regions paired"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("━━ diff only_a ↔ only_b  paired by position\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  only_a\n   B  " + fixture("drv_diff_b.so") + "  only_b\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace qelt
