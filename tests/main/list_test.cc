#include "main/list_mode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/object/binary.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

// A symbol's texts are views: the literals outlive the records.
symbol make_symbol(const char* demangled, const char* suffix, std::uint64_t address,
                   std::uint64_t size) {
  symbol s;
  s.name = demangled;
  s.demangled = demangled;
  s.suffix = suffix;
  s.address = address;
  s.size = size;
  s.is_function = true;
  return s;
}

TEST(List, Lines) {
  struct line_case {
    symbol sym;
    const char* line;
  };
  const line_case cases[] = {
      {make_symbol("main", "", 0x401000, 42), "    0x401000      42  main\n"},
      // The suffix is tagged only when the name does not show it already.
      {make_symbol("foo.cold", ".cold", 0x30, 3), "        0x30       3  foo.cold\n"},
      {make_symbol("bar() (.cold)", ".cold", 0, 7), "         0x0       7  bar() (.cold)\n"},
      {make_symbol("bar()", ".cold", 0x10, 1), "        0x10       1  bar() [.cold]\n"},
      // Widths are minimums.
      {make_symbol("big", "", 0x1234567890, 123456789), "  0x1234567890 123456789  big\n"},
  };
  for (const line_case& c : cases) EXPECT_EQ(list_line(c.sym), c.line);
}

TEST(List, EndToEnd) {
  const std::string calls = fixture("rg_calls");
  const std::string header = calls + "\n";
  const std::string f1 = "      0x1000      48  f1\n";
  const std::string f2 = "      0x1030      12  f2\n";
  const std::string helper = "      0x103c       1  helper\n";
  const std::string rec = "      0x103d      12  rec\n";
  const std::string tail = "      0x1049       5  tail\n";

  struct list_case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const list_case cases[] = {
      // Every function symbol without --region.
      {{"--list", calls}, header + f1 + f2 + helper + rec + tail, ""},
      // --json plays no part.
      {{"--list", "--json", calls}, header + f1 + f2 + helper + rec + tail, ""},
      // Functions that the regions refer to, once each, in table order; a
      // failing spec between good ones warns and the run goes on.
      {{"--list", "--region=tail;nosuch;callers:f1;0x1000+4", calls},
       header + f1 + f2 + tail,
       "qelt: " + calls + ": no symbol matches 'nosuch'\n"},
      // Regions outside every function list nothing, but the path.
      {{"--list", "--region=0x1050+2", calls}, header, ""},
      {{"--list", "--region=nosuch", calls, calls},
       header + header,
       "qelt: " + calls + ": no symbol matches 'nosuch'\n" + "qelt: " + calls +
           ": no symbol matches 'nosuch'\n"},
  };
  for (const list_case& c : cases) {
    test::run_result r = run_qelt(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST(List, MsvcOverloadsStayApart) {
  // "@" belongs to MSVC-mangled names: the two overloads keep their own
  // names and both answer to their base name.
  const std::string obj = fixture("rg_overloads_msvc.obj");
  const std::string cls = "a_namespace_with_a_rather_long_name::a_class_whose_name_is_long_too";
  const std::string by_double = "         0x0      16  public: static int __cdecl " + cls +
                                "::member(double)\n";
  const std::string by_int = "        0x10      32  public: static int __cdecl " + cls +
                             "::member(int)\n";
  const std::string rest = "        0x30      16  copy_bytes\n        0x40      43  main\n";
  struct list_case {
    std::vector<std::string> args;
    std::string out;
  };
  const list_case cases[] = {
      {{"--list", obj}, obj + "\n" + by_double + by_int + rest},
      {{"--list", "--region=member", obj}, obj + "\n" + by_double + by_int},
      {{"--list", "--region=" + cls + "::member", obj}, obj + "\n" + by_double + by_int},
  };
  for (const list_case& c : cases) {
    test::run_result r = run_qelt(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, "") << c.args[1];
  }
}

TEST(List, SuffixesOfRealSymbols) {
  // foo.cold shows its suffix in its own name: no tag.
  test::run_result r = run_qelt({"--list", "--region=foo", fixture("rg_names.o")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  foo\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  foo.cold\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("["), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qelt
