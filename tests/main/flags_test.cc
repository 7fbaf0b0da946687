#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "main/flags.h"
#include "main/settings.h"

namespace qelt {
namespace {

TEST(SpecList, SplitsAtSemicolonsDroppingEmptyPieces) {
  struct split_case {
    std::string text;
    std::vector<std::string> items;
  };
  const split_case cases[] = {
      {"", {}},
      {";", {}},
      {";;;", {}},
      {"f", {"f"}},
      {"f;;g;", {"f", "g"}},
      {";f", {"f"}},
      {"f; g", {"f", " g"}},      // a blank after ';' stays part of the region spec
      {" ", {" "}},               // a spec of blanks is still a spec
      {"a.c:3-4;0x10+4", {"a.c:3-4", "0x10+4"}},
      {"re:a|b,c", {"re:a|b,c"}},  // ',' does not separate specs
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.text);
    spec_list list{{"stale"}};
    std::string error;
    EXPECT_TRUE(AbslParseFlag(c.text, &list, &error));
    EXPECT_EQ(list.items, c.items);
    EXPECT_EQ(error, "");
  }
  EXPECT_EQ(AbslUnparseFlag(spec_list{{"f", " g", "0x1-0x2"}}), "f; g;0x1-0x2");
  EXPECT_EQ(AbslUnparseFlag(spec_list{}), "");
}

// The command line as the program sees it: a second --region replaces the
// first, list flags keep their empty items until the run removes them.
TEST(SpecList, CommandLineKeepsOnlyTheLastRegionFlag) {
  std::vector<std::string> words = {"qelt",          "--region=f;g",  "--region=h;;k;",
                                    "--cpu=,zen4,",  "--find=a,,b",   "--assume=n=1,m=2",
                                    "--nolisting",   "--top=7",       "--sort=name",
                                    "--width=90",    "--live=gpr",    "--deps",
                                    "--source",      "--json",        "--att",
                                    "prog"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  std::vector<char*> rest = absl::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_STREQ(rest[1], "prog");

  EXPECT_EQ(absl::GetFlag(FLAGS_region).items, (std::vector<std::string>{"h", "k"}));
  EXPECT_EQ(absl::GetFlag(FLAGS_cpu), (std::vector<std::string>{"", "zen4", ""}));
  EXPECT_EQ(absl::GetFlag(FLAGS_assume), (std::vector<std::string>{"n=1", "m=2"}));

  run_settings s = read_settings();
  EXPECT_EQ(s.specs, (std::vector<std::string>{"h", "k"}));
  EXPECT_FALSE(s.overview);
  EXPECT_EQ(s.cpus, (std::vector<std::string>{"zen4"}));
  EXPECT_EQ(s.finds, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.json);
  EXPECT_TRUE(s.att);
  EXPECT_FALSE(s.report.listing);
  EXPECT_TRUE(s.report.source);
  EXPECT_TRUE(s.report.deps);
  EXPECT_EQ(s.report.top, 7u);
  EXPECT_EQ(s.report.sort, "name");
  EXPECT_EQ(s.report.width, 90u);
  EXPECT_EQ(s.report.live, "gpr");

  // A huge --width is cut to the largest one taken as given.
  absl::SetFlag(&FLAGS_width, 4294967295u);
  EXPECT_EQ(read_settings().report.width, max_report_width);
  absl::SetFlag(&FLAGS_width, max_report_width);
  EXPECT_EQ(read_settings().report.width, max_report_width);
}

TEST(Colour, AlwaysAndNeverDecideAloneElseJsonAndTerminal) {
  struct colour_case {
    const char* color;
    bool json, terminal, want;
  };
  const colour_case cases[] = {
      {"always", true, false, true},  {"always", false, false, true},
      {"never", false, true, false},  {"auto", false, true, true},
      {"auto", false, false, false},  {"auto", true, true, false},
      {"sometimes", false, true, true}, {"sometimes", true, true, false},
  };
  for (const colour_case& c : cases) {
    SCOPED_TRACE(std::string(c.color) + (c.json ? " json" : "") + (c.terminal ? " tty" : ""));
    EXPECT_EQ(colour_wanted(c.color, c.json, c.terminal), c.want);
  }
}

}  // namespace
}  // namespace qelt
