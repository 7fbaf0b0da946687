#include "binary/machine/live_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/machine/target.h"
#include "support/targets.h"

namespace qelt {
namespace {

std::vector<std::string> unit_names(const target& t, const reg_set& s) {
  std::vector<std::string> out;
  for (unsigned u : s) out.push_back(std::string(t.regs.unit_name(int(u))));
  return out;
}

// Every form of --live text, decided on the System V target: the words stand
// alone, a list names registers in any case with blanks and empty pieces
// ignored, and what no register is called stays in list order.
TEST(LiveChoice, TextsDecided) {
  const target* t = test::test_target(abi::sysv);
  ASSERT_NE(t, nullptr);
  using kind = live_choice::kind;
  struct row {
    const char* text;
    kind what;
    reg_class cls;
    std::vector<std::string> listed;
    std::vector<std::string> unknown;
  };
  const row rows[] = {
      {"", kind::none, reg_class::none, {}, {}},
      {"all", kind::all, reg_class::none, {}, {}},
      {"gpr", kind::of_class, reg_class::gpr, {}, {}},
      {"vec", kind::of_class, reg_class::vec, {}, {}},
      {"mask", kind::of_class, reg_class::mask, {}, {}},
      {"rax", kind::listed, reg_class::none, {"rax"}, {}},
      // A vector register's unit is named after its widest register.
      {" RAX , ,xmm1,", kind::listed, reg_class::none, {"rax", "zmm1"}, {}},
      // A class word inside a list, a word in another case, no register.
      {"gpr,rbx", kind::listed, reg_class::none, {"rbx"}, {"gpr"}},
      {"GPR", kind::listed, reg_class::none, {}, {"GPR"}},
      {"bogus,rcx,nope", kind::listed, reg_class::none, {"rcx"}, {"bogus", "nope"}},
      {",", kind::listed, reg_class::none, {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string("'") + r.text + "'");
    const live_choice c = choose_live(*t, r.text);
    EXPECT_EQ(c.what, r.what);
    EXPECT_EQ(c.cls, r.cls);
    EXPECT_EQ(unit_names(*t, c.listed), r.listed);
    EXPECT_EQ(c.unknown, r.unknown);
    EXPECT_EQ(live_class_word(r.text), r.what == kind::all || r.what == kind::of_class);
  }
}

}  // namespace
}  // namespace qelt
