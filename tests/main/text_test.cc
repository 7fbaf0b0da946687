#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llvm/Support/raw_ostream.h"
#include "report/text.h"
#include "support/run.h"

namespace qelt {
namespace {

TEST(Text, ElideCutsToTheWidthInBytes) {
  struct elide_case {
    std::string text;
    size_t width;
    std::string want;
  };
  const elide_case cases[] = {
      {"", 0, ""},
      {"a", 0, "~"},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab~"},
      {"abc", 10, "abc"},
      {std::string(60, 'x'), 60, std::string(60, 'x')},
      {std::string(61, 'x'), 60, std::string(59, 'x') + "~"},
  };
  for (const elide_case& c : cases) EXPECT_EQ(elide(c.text, c.width), c.want) << c.text;
}

TEST(Text, ColouredPiecesOnlyWithColoursEnabled) {
  std::string plain, coloured;
  llvm::raw_string_ostream p(plain), c(coloured);
  c.enable_colors(true);
  write_title(p, title_rule, "path\n");
  write_title(c, title_rule, "path\n");
  EXPECT_EQ(plain, "━━ path\n");
  // The colour is reset before the newline, so a cut after the line leaves
  // the terminal plain.
  EXPECT_EQ(coloured, "\x1b[0;1;34m━━ \x1b[0m\x1b[0;1;37mpath\x1b[0m\n");
}

// With colours on, every coloured line is reset before its newline in every
// mode: output cut after any line (`| head -1`) leaves the terminal plain.
TEST(Text, ColourIsResetBeforeEveryNewline) {
  const std::string tiny = test::fixture("drv_tiny.o");
  const std::vector<std::vector<std::string>> modes = {
      {tiny},
      {"--region=count_down", tiny},
      {"--region=count_down", tiny, tiny},
      {tiny, tiny},
      {"--find=add", tiny},
  };
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode.front());
    std::vector<std::string> args = {"--color=always", "--cpu=skylake"};
    args.insert(args.end(), mode.begin(), mode.end());
    test::run_result r = test::run_qelt(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\x1b["), std::string::npos);
    EXPECT_EQ(r.out.find("\n\x1b[0m"), std::string::npos) << r.out;
    const std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_TRUE(first.ends_with("\x1b[0m")) << first;
  }
}

}  // namespace
}  // namespace qelt
