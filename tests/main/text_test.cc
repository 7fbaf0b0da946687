#include <gtest/gtest.h>

#include <string>

#include "llvm/Support/raw_ostream.h"
#include "report/text.h"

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
  EXPECT_EQ(coloured, "\x1b[0;1;34m━━ \x1b[0m\x1b[0;1;37mpath\n\x1b[0m");
}

}  // namespace
}  // namespace qelt
