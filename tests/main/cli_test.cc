#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "llvm/Config/llvm-config.h"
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

// The program's own version and the LLVM it was built with, in place of
// Abseil's default (the program's name and Abseil's own build type).
TEST(Cli, VersionNamesTheProgramAndItsLlvm) {
  test::run_result r = run_qelt({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(qelt [0-9]+\.[0-9]+\.[0-9]+ \(LLVM )"
                                                 R"([0-9]+\.[0-9]+\.[0-9]+\)\n)")))
      << r.out;
  EXPECT_THAT(r.out, ::testing::EndsWith(" (LLVM " LLVM_VERSION_STRING ")\n"));
}

// Every bad flag ends the run with status 1 and one "qelt: " line, before
// any binary is looked at (or --cpus listed).
TEST(Cli, BadFlagEndsWithStatusOne) {
  struct bad_flag {
    std::string arg;
    std::string err;
  };
  const std::string live_choices = "(all, gpr, vec, mask, or register names such as rax,xmm1)";
  const bad_flag cases[] = {
      {"--no-such-flag", "qelt: --no-such-flag: unknown flag"},
      // One edit away: a swap, a letter dropped, added or changed.
      {"--regoin=f", "qelt: --regoin: unknown flag; did you mean --region?"},
      {"--nolistng", "qelt: --nolistng: unknown flag; did you mean --nolisting?"},
      {"--jsonn", "qelt: --jsonn: unknown flag; did you mean --json?"},
      {"--cpux=skylake", "qelt: --cpux: unknown flag; did you mean --cpu or --cpus?"},
      // Abseil's own rejections get qelt's prefix.
      {"--top=many", "qelt: Illegal value 'many' specified for flag 'top'"},
      {"--sort=foo", "qelt: --sort: unknown value 'foo' (addr, size, spills, pressure, warn, name)"},
      {"--sort=", "qelt: --sort: unknown value '' (addr, size, spills, pressure, warn, name)"},
      {"--color=sometimes", "qelt: --color: unknown value 'sometimes' (auto, always, never)"},
      {"--live=foo", "qelt: --live: unknown value 'foo' " + live_choices},
      // Class words are exact; register names are checked one by one.
      {"--live=All", "qelt: --live: unknown value 'All' " + live_choices},
      {"--live=rax, bogus", "qelt: --live: unknown value 'bogus' " + live_choices},
      {"--live=\x1b[31m", "qelt: --live: unknown value '\\x1b[31m' " + live_choices},
  };
  for (const bad_flag& c : cases) {
    for (const char* mode : {"--list", "--cpus"}) {
      SCOPED_TRACE(c.arg + " " + mode);
      test::run_result r = run_qelt({c.arg, mode, "/nonexistent/prog"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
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
  const std::pair<std::string, std::string> cases[] = {
      {"=5", "expected NAME=VALUE, got '=5'"},
      {"n", "expected NAME=VALUE, got 'n'"},
      {"n=0x", "the value of 'n=0x' is not an integer (decimal, or hexadecimal after 0x)"},
      {"n=99999999999999999999",
       "the value of 'n=99999999999999999999' is out of range (a signed 64-bit integer)"},
  };
  for (const auto& [item, message] : cases) {
    test::run_result r = run_qelt({"--assume=n=1," + item, "--cpu=haswell",
                                      test::fixture("drv_tiny.o")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qelt: --assume: " + message + "\n");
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

// Code that no function symbol covers is seen only through address ranges:
// each binary says so once, whatever the mode.
TEST(Cli, CodeOutsideFunctionSymbolsIsReported) {
  const std::string stripped = test::fixture("drv_stripped");
  const std::string cover = test::fixture("drv_cover.o");
  const std::string dir = test::fresh_temp_dir("qelt_cover");
  const std::string odd = dir + "/stripped\x1b[31m";
  std::filesystem::copy_file(stripped, odd, std::filesystem::copy_options::overwrite_existing);
  const std::string hint = "; name address ranges with --region=0xLO-0xHI\n";
  const std::string none = ": no function symbols" + hint;
  // 136 bytes after the two functions' padding; the 15 between them do not count.
  const std::string part = ": 136 of 153 bytes of code are in no function symbol" + hint;
  struct cover_case {
    std::vector<std::string> args;
    std::string err;
  };
  const cover_case cases[] = {
      {{stripped}, "qelt: " + stripped + none},
      {{"--list", stripped}, "qelt: " + stripped + none},
      {{"--find=ret", stripped}, "qelt: " + stripped + none},
      {{"--json", cover}, "qelt: " + cover + part},
      {{"--list", cover, stripped}, "qelt: " + cover + part + "qelt: " + stripped + none},
      {{"--list", odd}, "qelt: " + dir + "/stripped\\x1b[31m" + none},
      {{"--list", test::fixture("drv_tiny.o")}, ""},
  };
  for (const cover_case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    test::run_result r = run_qelt(c.args);
    EXPECT_EQ(r.err, c.err);
  }
  std::remove(odd.c_str());
  // The code is still there to name by its addresses.
  test::run_result r = run_qelt({"--region=0x201120+16", "--nolisting", "--color=never", stripped});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::HasSubstr("\n━━ 0x201120+16\n   drv_stripped  .text  "));
}

// Paths and names from the binaries reach the messages escaped, as in every
// other output: a load error, a region spec that selects nothing, and the
// overlapping-functions warning.
TEST(Cli, MessagesEscapeBinaryDerivedText) {
  const std::string dir =
      ::testing::TempDir() + "/qelt-messages-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string odd = "\x1b[31m";
  const std::string shown = dir + "/x\\x1b[31m";
  const std::string tiny = dir + "/x" + odd + ".o";
  const std::string overlap = dir + "/x" + odd + ".ov";
  const std::string text = dir + "/x" + odd + ".txt";
  std::filesystem::copy_file(test::fixture("drv_tiny.o"), tiny,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(test::fixture("hostile_overlap.o"), overlap,
                             std::filesystem::copy_options::overwrite_existing);
  std::FILE* t = std::fopen(text.c_str(), "w");
  ASSERT_NE(t, nullptr);
  std::fputs("not an object\n", t);
  std::fclose(t);
  struct message_case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const message_case cases[] = {
      {{dir + "/x" + odd + ".missing"}, 2,
       "qelt: " + shown + ".missing: No such file or directory\n"},
      {{text}, 2,
       "qelt: " + shown + ".txt: The file was not recognized as a valid object file\n"},
      {{"--list", "--region=no\asuch", tiny}, 0,
       "qelt: " + shown + ".o: no symbol matches 'no\\x07such'\n"},
      {{"--find=ret", overlap}, 0,
       "qelt: " + shown +
           ".ov: 494 overlapping functions decoded only up to the next function\n"},
  };
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    test::run_result r = run_qelt(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  std::filesystem::remove_all(dir);
}

TEST(Cli, UnloadableBinaryIsFatal) {
  test::run_result r = run_qelt({test::fixture("drv_tiny.o"), "/nonexistent/prog"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, ::testing::StartsWith("qelt: /nonexistent/prog"));
  EXPECT_EQ(r.out, "");
}

// A write that fails on standard output (a full disk) must not end as success,
// whichever way the run ends: the listing of CPUs returns from main, the
// reports and --find end the process at once.
TEST(Cli, FailedWriteToStandardOutputIsAnError) {
  const std::string tiny = test::fixture("drv_tiny.o");
  const std::vector<std::vector<std::string>> runs = {
      {"--cpus"},
      {"--cpu=skylake", tiny},
      {"--cpu=skylake", "--region=count_down", tiny},
      {"--cpu=skylake", "--json", "--region=*", tiny},
      {"--find=ret", tiny},
  };
  for (const std::vector<std::string>& args : runs) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> line = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", QELT_EXE};
    line.insert(line.end(), args.begin(), args.end());
    test::run_result r = test::run(line);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qelt: standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace qelt
