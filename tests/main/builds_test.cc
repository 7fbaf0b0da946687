/*
 * Runs qelt on small object files and checks its exit status and messages when a region or an
 * assumption matches nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

TEST(Builds, NoRegionAnalysedEndsWithStatusOne) {
  struct status_case {
    std::vector<std::string> args;
    std::string err;
  };
  // The counts in "0 of 1/0" are pairs, then regions per build: 'twice' is found once in the first
  // object and not in the second.
  const status_case cases[] = {
      {{"--region=nosuch", fixture("drv_tiny.o")},
       "qelt: " + fixture("drv_tiny.o") + ": no symbol matches 'nosuch'\n"},
      // The second build has no region: nothing pairs.
      {{"--region=twice", fixture("drv_tiny.o"), fixture("drv_find.o")},
       "qelt: " + fixture("drv_find.o") + ": no symbol matches 'twice'\n"
       "qelt: 0 of 1/0 regions paired across builds\n"},
  };
  for (const status_case& c : cases) {
    test::run_result r = run_qelt(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Builds, UnmatchedAssumptionIsReportedOnlyWithRegions) {
  test::run_result r = run_qelt(
      {"--region=twice", "--assume=rdi=1,nosuch=2,RDI=3", fixture("drv_tiny.o")});
  // One substring spans both lines, so the messages must be adjacent and in item order. RDI is
  // refused although rdi matches: names are case-sensitive here.
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "qelt: --assume nosuch: no parameter or register of that name\n"
                         "qelt: --assume RDI: no parameter or register of that name\n"));
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("--assume rdi")));

  // Without --region the same unknown name must draw no message.
  r = run_qelt({"--assume=nosuch=2", fixture("drv_tiny.o")});
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("--assume")));
}

}  // namespace
}  // namespace qelt
