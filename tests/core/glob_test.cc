#include "core/glob.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qelt {
namespace {

struct glob_case {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Glob, Matches) {
  const glob_case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"vpgather*", "vpgatherdd", true},
      {"vpgather*", "vgatherdps", false},
      {"vpgather*", "xvpgatherdd", false},  // whole-string match
      {"v?add*", "vpaddd", true},
      {"[xy]mm?", "ymm0", true},
      {"[xy]mm?", "zmm0", false},
      {"{add,sub}*", "subps", true},  // brace alternatives expand
      {"{add,sub}*", "mulps", false},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
  };
  for (const glob_case& c : cases) {
    absl::StatusOr<glob> g = glob::create(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.status();
    EXPECT_EQ(g->match(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, BadPatternsCarryLlvmMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"vp[gather", "invalid glob pattern, unmatched '['"},
      {"abc\\", "invalid glob pattern, stray '\\'"},
      {"{a,b", "incomplete brace expansion"},
      {"{a,{b,c}}", "nested brace expansions are not supported"},
      {"{a}", "empty or singleton brace expansions are not supported"},
      // Brace alternatives multiply; their number is bounded.
      {"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}", "too many brace expansions"},
  };
  for (const auto& [pattern, message] : cases) {
    absl::StatusOr<glob> g = glob::create(pattern);
    ASSERT_FALSE(g.ok()) << pattern;
    EXPECT_EQ(g.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(g.status().message(), message) << pattern;
  }
}

TEST(Glob, SurvivesMovesIntoVectors) {
  // The compiled pattern points into its text: moving globs around (and the
  // vector reallocating) must keep them working, also after the original
  // pattern string is gone.
  std::vector<glob> globs;
  for (int i = 0; i < 40; ++i) {
    std::string text = "f" + std::to_string(i) + "*";
    absl::StatusOr<glob> g = glob::create(text);
    ASSERT_TRUE(g.ok());
    text.assign(text.size(), '#');
    globs.push_back(*std::move(g));
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(globs[i].match("f" + std::to_string(i) + "x")) << i;
    EXPECT_FALSE(globs[i].match("g" + std::to_string(i))) << i;
    EXPECT_EQ(*globs[i].text, "f" + std::to_string(i) + "*");
  }
}

}  // namespace
}  // namespace qelt
