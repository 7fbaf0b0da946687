#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/run.h"

namespace qelt {
namespace {

using test::run_qelt;

const std::set<std::string> own_flags = {
    "cpu",  "find", "source", "listing", "json", "live",   "deps", "att",
    "sort", "top",  "width",  "color",   "list", "assume", "cpus", "region"};

// The flag names Abseil's help lists, whatever its layout.
std::set<std::string> listed_flags(const std::string& help) {
  std::set<std::string> names;
  std::istringstream in(help);
  std::string line;
  static const std::regex flag_line(R"(^    --([A-Za-z0-9_]+) \()");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, flag_line)) names.insert(m[1]);
  return names;
}

TEST(Cli, HelpListsExactlyTheOwnFlags) {
  test::run_result r = run_qelt({"--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listed_flags(r.out), own_flags);
  EXPECT_THAT(r.out, ::testing::HasSubstr("usage: qelt [flags] <binary> [<binary-b>]"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("(end − begin)/64, m·n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("Flags from qelt"));
}

TEST(Cli, HelpfullAlsoListsAbseilsFlags) {
  test::run_result r = run_qelt({"--helpfull"});
  EXPECT_EQ(r.status, 1);
  std::set<std::string> names = listed_flags(r.out);
  for (const std::string& f : own_flags) EXPECT_TRUE(names.count(f)) << f;
  for (const char* f : {"flagfile", "fromenv", "tryfromenv", "undefok"})
    EXPECT_TRUE(names.count(f)) << f;
}

TEST(Cli, BadFlagEndsWithStatusOne) {
  test::run_result r = run_qelt({"--no-such-flag", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Cli, NeedsOneOrTwoBinaries) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a", "b", "c"}, {"--region=f", "--json"}, {"--list", "a", "b", "c"}};
  for (const auto& args : cases) {
    test::run_result r = run_qelt(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qelt: expected one or two binaries (see --help)\n");
    EXPECT_EQ(r.out, "");
  }
}

// Loaded binaries and CPU models come first; a malformed --assume item then
// ends the run before anything is written.
TEST(Cli, MalformedAssumeIsFatal) {
  for (const char* item : {"=5", "n=0x", "n", "n=99999999999999999999"}) {
    test::run_result r = run_qelt({std::string("--assume=n=1,") + item, "--cpu=haswell",
                                      test::fixture("drv_tiny.o")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("qelt: --assume: expected NAME=VALUE, got '") + item + "'\n");
    EXPECT_EQ(r.out, "");
  }
}

// --list comes before every other mode and reads none of their flags.
TEST(Cli, ListIgnoresFindJsonCpuAndAssume) {
  test::run_result r = run_qelt({"--list", "--find=add", "--json", "--cpu=bogus",
                                    "--assume==1", test::fixture("drv_tiny.o")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, ::testing::HasSubstr("count_down\n"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("twice\n"));
}

TEST(Cli, UnloadableBinaryIsFatal) {
  test::run_result r = run_qelt({test::fixture("drv_tiny.o"), "/nonexistent/prog"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, ::testing::StartsWith("qelt: /nonexistent/prog"));
  EXPECT_EQ(r.out, "");
}

// A write that fails on standard output (a full disk) must not end as success.
TEST(Cli, FailedWriteToStandardOutputIsAnError) {
  test::run_result r =
      test::run({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", QELT_EXE, "--cpus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qelt: standard output: No space left on device\n");
}

}  // namespace
}  // namespace qelt
