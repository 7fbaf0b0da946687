// Two builds of hand-written functions end to end: f and its cold part in
// the other order pair with their own counterparts, in the overview and in
// the diff sections.
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

TEST(BuildPairing, ColdPartsPairWithTheirOwnCounterparts) {
  // B has f.cold before f. Paired by position the two would differ; paired by
  // name both are the same code (the jump between them keeps its target).
  test::run_result r =
      run_qelt({"--cpu=skylake", "--color=never", fixture("rp_diff_a.o"), fixture("rp_diff_b.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "   cpu skylake\n"
            "\n"
            "           bytes         insns  differ    spills st/ld  peak vec    warn  function\n"
            "           27→27         11→11       1         0/0→0/0       0→0     0→0  lane\n"
            "   3 identical · 1 changed · 0 only in A · 0 only in B\n");

  r = run_qelt({"--cpu=skylake", "--color=never", "--region=f*", fixture("rp_diff_a.o"),
                fixture("rp_diff_b.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const size_t f = r.out.find("\n━━ diff f\n");
  const size_t cold = r.out.find("\n━━ diff f.cold\n");
  ASSERT_NE(f, std::string::npos) << r.out;
  ASSERT_NE(cold, std::string::npos) << r.out;
  EXPECT_LT(f, cold);
  EXPECT_NE(r.out.find("  f\n   B  " + fixture("rp_diff_b.o") + "  f\n"), std::string::npos);
  EXPECT_NE(r.out.find("  f.cold\n   B  " + fixture("rp_diff_b.o") + "  f.cold\n"),
            std::string::npos);
  // The jump of f to its cold part moved with it; the cold part is the
  // same bytes.
  EXPECT_EQ(test::count_of(r.out, "   code                  identical, 1 only moved\n"), 1u)
      << r.out;
  EXPECT_EQ(test::count_of(r.out, "   code                  identical\n"), 1u) << r.out;
  EXPECT_LT(r.out.find("identical, 1 only moved\n"), cold) << r.out;
}

}  // namespace
}  // namespace qelt
