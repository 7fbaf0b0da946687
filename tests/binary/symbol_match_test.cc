#include "binary/region/symbol_match.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/region/region.h"
#include "core/glob.h"
#include "support/loaded.h"
#include "support/region_cases.h"

namespace qelt {
namespace {

using test::load_fixture;
using test::spec_case;

using names = std::vector<std::string>;

const names draws = {"ns::Widget::draw(int)", "ns::Widget::draw(double)"};
const names adds = {"int add<int>(int, int)", "double add<double>(double, double)"};

TEST(SymbolMatch, NameSpecs) {
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_names.o"));
  // The demangled names of the regions, in order.
  const spec_case cases[] = {
      // Tier 1: raw, demangled and stem names.
      {"_ZN2ns6Widget4drawEi", {"ns::Widget::draw(int)"}, ""},
      {"ns::Widget::draw(int)", {"ns::Widget::draw(int)"}, ""},
      {"foo", {"foo", "foo.cold"}, ""},
      {"foo.cold", {"foo.cold"}, ""},
      {"geo::area(long)", {"geo::area(long)"}, ""},
      // Tier 2: base name, qualified name and its trailing components.
      {"draw", draws, ""},
      {"Widget::draw", draws, ""},
      {"ns::Widget::draw", draws, ""},
      {"area", {"geo::area(int, int)", "geo::area(long)"}, ""},
      {"add", adds, ""},
      {"Widget::paint", {"ns::Widget::paint(int)"}, ""},
      // An exact name hides the member function of the same short name.
      {"paint", {"paint"}, ""},
      // Trailing components must be whole.
      {"idget::draw", {}, "NOT_FOUND: no symbol matches 'idget::draw'"},
      // Tier 3: globs match whole names.
      {"draw*", {"drawing(int)"}, ""},
      {"*draw*", {"ns::Widget::draw(int)", "ns::Widget::draw(double)", "drawing(int)", "redraw(int)"},
       ""},
      // A glob tier never adds to names found by the earlier tiers.
      {"foo*", {"foo", "foo.cold"}, ""},
      // Template functions are matched without their return type, too.
      {"add<*", adds, ""},
      {"int add<*", {"int add<int>(int, int)"}, ""},
      {"{foo,paint}*", {"paint", "foo", "foo.cold"}, ""},
      {"_Z*area*", {"geo::area(int, int)", "geo::area(long)"}, ""},
      // Regular expressions: unanchored, demangled name first, then raw name.
      {"re:^ns::", {"ns::Widget::draw(int)", "ns::Widget::draw(double)", "ns::Widget::paint(int)"}, ""},
      {"re:draw\\(d", {"ns::Widget::draw(double)"}, ""},
      {"re:^_Z3addIdE", {"double add<double>(double, double)"}, ""},
      {"re:(", {}, "INVALID_ARGUMENT: bad regex: parentheses not balanced"},
      {"vp[gather", {}, "INVALID_ARGUMENT: invalid glob pattern, unmatched '['"},
      {"nosuch", {}, "NOT_FOUND: no symbol matches 'nosuch'"},
      {"", {}, "NOT_FOUND: no symbol matches ''"},
      {"re:^nosuch$", {}, "NOT_FOUND: no symbol matches 're:^nosuch$'"},
  };
  test::spec_check whole_functions;
  whole_functions.each = [](const spec_case&, const region& r) {
    ASSERT_NE(r.symbol, nullptr);
    EXPECT_EQ(r.name, r.symbol->demangled);
    EXPECT_EQ(r.section, r.symbol->section);
    EXPECT_EQ(r.lo, r.symbol->address);
    EXPECT_EQ(r.hi, r.symbol->address + r.symbol->size);
    EXPECT_EQ(r.ranges, (std::vector<code_range>{{r.lo, r.hi}}));
    EXPECT_TRUE(r.entries.empty() && r.exits.empty());
  };
  test::expect_spec_cases(bin, cases, whole_functions);
}

// Mach-O writes "_" before C-level names, which the table shows without:
// the spelling of the file names the function too, only there.
TEST(SymbolMatch, MachONamesAsTheFileSpellsThem) {
  const std::string by_double =
      "a_namespace_with_a_rather_long_name::a_class_whose_name_is_long_too::member(double)";
  const spec_case macho[] = {
      {"copy_bytes", {"copy_bytes"}, ""},
      {"_copy_bytes", {"copy_bytes"}, ""},
      {"__ZN35a_namespace_with_a_rather_long_name30a_class_whose_name_is_long_too6memberEd",
       {by_double},
       ""},
      {"__copy_bytes", {}, "NOT_FOUND: no symbol matches '__copy_bytes'"},
  };
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_overloads_macho.o"));
  test::expect_spec_cases(bin, macho, test::spec_check{});
  const spec_case elf[] = {
      {"_copy_bytes", {}, "NOT_FOUND: no symbol matches '_copy_bytes'"},
  };
  ASSERT_SET_UP(const binary& object, load_fixture("rg_overloads.o"));
  test::expect_spec_cases(object, elf, test::spec_check{});
}

TEST(SymbolMatch, GlobOfOneSymbol) {
  struct glob_case {
    const char* pattern;
    const char* raw;
    const char* demangled;
    bool matches;
  };
  const glob_case cases[] = {
      {"add<*", "_Z3addIiET_S0_S0_", "int add<int>(int, int)", true},
      // The clone suffix is cut before the return type is looked up.
      {"add<*", "_Z3addIiET_S0_S0_.cold", "int add<int>(int, int) (.cold)", true},
      {"draw*", "_ZN2ns6Widget4drawEi", "ns::Widget::draw(int)", false},
      {"*draw*", "_ZN2ns6Widget4drawEi", "ns::Widget::draw(int)", true},
      {"_ZN2ns*", "_ZN2ns6Widget4drawEi", "ns::Widget::draw(int)", true},
      {"int*", "plain", "plain", false},
  };
  for (const glob_case& c : cases) {
    absl::StatusOr<glob> g = glob::create(c.pattern);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(symbol_glob_match(*g, c.raw, c.demangled), c.matches) << c.pattern << " " << c.raw;
  }
}

}  // namespace
}  // namespace qelt
