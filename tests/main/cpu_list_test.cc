#include <gtest/gtest.h>

#include "support/run.h"

namespace qelt {
namespace {

// The whole listing: table order, traits in their fixed order, the measured
// table code only for rows that name one, the shared scheduling models.
// Alder Lake's table shows ADD and CMP r16,imm16 stalling (2.78 and 2.50
// cycles against 0.20 for their imm8 forms) and MOV r16,imm16 not (0.20):
// its MOV is exempt by the data.
constexpr const char* listing =
    "  x86-64          dispatch 4  avx-sse:?\n"
    "  haswell         dispatch 4  lcp-mov-exempt avx-sse:transition tavlo:HSW\n"
    "  broadwell       dispatch 4  lcp-mov-exempt avx-sse:transition tavlo:BDW\n"
    "  skylake         dispatch 6  jcc-erratum gds lcp-mov-exempt avx-sse:merge tavlo:SKL\n"
    "  skylake-avx512  dispatch 6  jcc-erratum gds avx512-license lcp-mov-exempt avx-sse:merge tavlo:SKX\n"
    "  cascadelake     dispatch 6  jcc-erratum gds avx512-license lcp-mov-exempt avx-sse:merge tavlo:CLX  [sched model of skylake-avx512]\n"
    "  cooperlake      dispatch 6  gds avx512-license lcp-mov-exempt avx-sse:merge tavlo:CLX  [sched model of skylake-avx512]\n"
    "  icelake-client  dispatch 6  gds avx-sse:? tavlo:ICL\n"
    "  icelake-server  dispatch 6  gds avx-sse:? tavlo:ICL  [sched model of icelake-client]\n"
    "  tigerlake       dispatch 6  gds avx-sse:? tavlo:TGL  [sched model of icelake-client]\n"
    "  rocketlake      dispatch 6  gds avx-sse:? tavlo:RKL  [sched model of icelake-client]\n"
    "  alderlake       dispatch 6  lcp-mov-exempt memory-renaming avx-sse:transition tavlo:ADL-P\n"
    "  raptorlake      dispatch 6  lcp-mov-exempt memory-renaming avx-sse:transition tavlo:ADL-P  [sched model of alderlake]\n"
    "  meteorlake      dispatch 6  avx-sse:? tavlo:MTL-P  [sched model of alderlake]\n"
    "  arrowlake       dispatch 6  avx-sse:? tavlo:ARL-P  [sched model of alderlake]\n"
    "  lunarlake       dispatch 8  avx-sse:?\n"
    "  sapphirerapids  dispatch 6  memory-renaming avx-sse:? tavlo:EMR\n"
    "  emeraldrapids   dispatch 6  memory-renaming avx-sse:? tavlo:EMR  [sched model of sapphirerapids]\n"
    "  graniterapids   dispatch 6  avx-sse:?  [sched model of sapphirerapids]\n"
    "  znver1          dispatch 4  avx-sse:none tavlo:ZEN+\n"
    "  znver2          dispatch 4  memory-renaming avx-sse:transition tavlo:ZEN2\n"
    "  znver3          dispatch 6  memory-renaming avx-sse:transition tavlo:ZEN3\n"
    "  znver4          dispatch 6  zmm-double-pumped slow-compress-store memory-renaming avx-sse:merge tavlo:ZEN4\n"
    "  znver5          dispatch 8  memory-renaming avx-sse:merge tavlo:ZEN5  [sched model of znver4]\n"
    "  any other LLVM x86 CPU name is accepted with generic rules\n"
    ;

TEST(CpuList, WholeListing) {
  const auto r = test::run_qelt({"--cpus"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, listing);
  EXPECT_EQ(r.err, "");
}

TEST(CpuList, IgnoresBinariesAndOtherFlags) {
  const auto r = test::run_qelt(
      {"--cpus", "/no/such/binary", "another", "third", "--cpu=bogus", "--json", "--assume=x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, listing);
  EXPECT_EQ(r.err, "");
}

// A build made with an empty QELT_BUNDLE claims no measured architecture,
// says once that none is built in, and so does each CPU's report header.
TEST(CpuList, BuildWithoutMeasurements) {
  std::string expected = listing;
  for (size_t at; (at = expected.find(" tavlo:")) != std::string::npos;)
    expected.erase(at, expected.find_first_of(" \n", at + 1) - at);
  // Without the tables, the rows' own traits stand.
  for (size_t at; (at = expected.find("lcp-mov-exempt memory-renaming")) != std::string::npos;)
    expected.erase(at, std::string("lcp-mov-exempt ").size());
  const std::string last = "  any other LLVM";
  expected.insert(expected.find(last),
                  "  no measurements built in: every CPU uses LLVM's scheduling models\n");
  auto r = test::run({QELT_UNMEASURED_EXE, "--cpus"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);

  r = test::run({QELT_UNMEASURED_EXE, "--region=count_down", "--cpu=skylake,x86-64",
                 test::fixture("drv_tiny.o")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   cpu skylake  no measurements built in (LLVM's scheduling model)\n"
                       "   cpu x86-64\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("costs:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qelt
