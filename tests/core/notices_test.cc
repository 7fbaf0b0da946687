#include "core/notices.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qelt {
namespace {

TEST(Notices, OneLinePerFileAndKindWithItsCount) {
  take_notices();
  add_notice("a.dwo", "invalid abbreviation 1 at offset 0x00000015");
  add_notice("b.o", "invalid abbreviation 1 at offset 0x00000015");
  add_notice("a.dwo", "invalid abbreviation 7 at offset 0x0000ab20");
  add_notice("a.dwo", "failed to decompress '.debug_info.dwo'");
  add_notice("a.dwo", "invalid abbreviation 9 at offset 0x1");
  // Letters are not numbers: another kind.
  add_notice("a.dwo", "invalid abbreviation x at offset 0x1");
  EXPECT_EQ(take_notices(), (std::vector<std::string>{
                                "a.dwo: invalid abbreviation 1 at offset 0x00000015 (3 times)",
                                "b.o: invalid abbreviation 1 at offset 0x00000015",
                                "a.dwo: failed to decompress '.debug_info.dwo'",
                                "a.dwo: invalid abbreviation x at offset 0x1",
                            }));
  EXPECT_TRUE(take_notices().empty());
}

TEST(Notices, KindsAreBounded) {
  take_notices();
  for (size_t k = 0; k < max_notice_kinds + 5; ++k)
    add_notice("f", std::string(k + 1, 'x'));
  add_notice("f", "x");
  const std::vector<std::string> lines = take_notices();
  ASSERT_EQ(lines.size(), max_notice_kinds);
  EXPECT_EQ(lines[0], "f: x (2 times)");
}

}  // namespace
}  // namespace qelt
