#include "binary/region/line_regions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/region/region.h"
#include "support/loaded.h"
#include "support/region_cases.h"

namespace qelt {
namespace {

using test::load_fixture;
using test::spec_case;
using test::status_text;
using test::symbol_names;

using names = std::vector<std::string>;

// Whether every range of `inner` lies inside the union of `outer`'s ranges.
bool covered(const std::vector<code_range>& inner, const std::vector<code_range>& outer) {
  for (const code_range& i : inner) {
    bool inside = false;
    for (const code_range& o : outer) inside |= o.lo <= i.lo && i.hi <= o.hi;
    if (!inside) return false;
  }
  return true;
}

const region* region_of(const std::vector<region>& regions, const std::string& function) {
  for (const region& r : regions)
    if (r.symbol && r.symbol->name == function) return &r;
  return nullptr;
}

// The enclosing functions' raw names of the regions; functions may be laid
// out in either order, so they compare as sets.
test::spec_check line_check() {
  test::spec_check check;
  check.names = test::raw_symbol_names;
  check.any_order = true;
  return check;
}

class Lines : public ::testing::TestWithParam<const char*> {};

TEST_P(Lines, SourceLineSpecs) {
  ASSERT_SET_UP(const binary& bin, load_fixture(GetParam()));
  // src/loop.c: dot (inlined everywhere) on lines 3-7, dot_outer on 9-11
  // calling it on line 10, scaled on 13-17 calling it on line 15.
  // mysrc/loop.c: count on lines 2-6.
  const spec_case cases[] = {
      {"src/loop.c:10", {"dot_outer"}, ""},
      {"src/loop.c:14-16", {"scaled"}, ""},
      {"/qelt/tests/binary/lines/src/loop.c:14-16", {"scaled"}, ""},
      // The inlined body's own lines lie in both callers.
      {"src/loop.c:5", {"dot_outer", "scaled"}, ""},
      {"mysrc/loop.c:4", {"count"}, ""},
      {"loop.c:4-5", {"dot_outer", "scaled", "count"}, ""},
      // Whole path components only.
      {"rc/loop.c:10", {}, "NOT_FOUND: no code attributed to rc/loop.c:10"},
      {"src/loop.c:16-14", {}, "NOT_FOUND: no code attributed to src/loop.c:16-14"},
      {"src/loop.c:1000", {}, "NOT_FOUND: no code attributed to src/loop.c:1000"},
      {":5", {}, "NOT_FOUND: no code attributed to :5"},
  };
  test::spec_check check = line_check();
  check.each = [](const spec_case& c, const region& r) {
    EXPECT_EQ(r.name, c.spec);
    EXPECT_FALSE(r.ranges.empty());
    EXPECT_TRUE(covered(r.ranges, {{r.lo, r.hi}}));
  };
  test::expect_spec_cases(bin, cases, check);

  // Code inlined into a selected line belongs to the region even though the
  // line table gives it the callee's lines.
  absl::StatusOr<std::vector<region>> call_line = resolve(test::caches_of(bin).loaded, "src/loop.c:15");
  absl::StatusOr<std::vector<region>> inlined = resolve(test::caches_of(bin).loaded, "inline:dot");
  ASSERT_TRUE(call_line.ok() && inlined.ok());
  const region* line_scaled = region_of(*call_line, "scaled");
  const region* inline_scaled = region_of(*inlined, "scaled");
  ASSERT_TRUE(line_scaled && inline_scaled);
  EXPECT_TRUE(covered(inline_scaled->ranges, line_scaled->ranges));
}

TEST_P(Lines, InlineSpecs) {
  ASSERT_SET_UP(const binary& bin, load_fixture(GetParam()));
  const spec_case cases[] = {
      // Every instance: the out-of-line dot_outer and the copies inlined
      // into dot_outer and scaled.
      {"inline:dot", {"dot_outer", "scaled"}, ""},
      {"inline:dot_o*", {"dot_outer"}, ""},
      {"inline:count", {"count"}, ""},
      {"inline:dot?", {}, "NOT_FOUND: no DWARF instances match 'dot?'"},
      {"inline:nothing", {}, "NOT_FOUND: no DWARF instances match '*nothing*'"},
      {"inline:[", {}, "INVALID_ARGUMENT: invalid glob pattern, unmatched '['"},
  };
  test::expect_spec_cases(bin, cases, line_check());
  // The out-of-line function is selected whole.
  absl::StatusOr<std::vector<region>> outer = resolve(test::caches_of(bin).loaded, "inline:dot_outer");
  ASSERT_TRUE(outer.ok()) << outer.status();
  ASSERT_EQ(outer->size(), 1u);
  const region& r = (*outer)[0];
  EXPECT_EQ(r.ranges, (std::vector<code_range>{{r.symbol->address, r.symbol->address + r.symbol->size}}));
}

INSTANTIATE_TEST_SUITE_P(Compilers, Lines,
                         ::testing::Values("rg_lines_clang", "rg_lines_gcc", "rg_lines_clang.o"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST(LineRegions, UnitWithoutLineTable) {
  // The inlined call on line 15 names its file through the missing line
  // table: no match, and the inlined instances are still found by name.
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_lines_noline"));
  EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, "src/loop.c:15")),
            "NOT_FOUND: no code attributed to src/loop.c:15");
  absl::StatusOr<std::vector<region>> inlined = resolve(test::caches_of(bin).loaded, "inline:dot");
  ASSERT_TRUE(inlined.ok()) << inlined.status();
  EXPECT_EQ(symbol_names(*inlined), (names{"dot_outer", "scaled"}));
}

// With split DWARF the inlined copies are read from the split unit, in its
// own file or a package: the same code as without split DWARF, for the
// inlined function and for the line that calls it. Without the split unit
// there is nothing to match by name.
TEST(LineRegions, InlineSpecsReadSplitDwarf) {
  ASSERT_SET_UP(const binary& plain, load_fixture("dw_nosplit.o"));
  for (const char* name : {"dw_split.o", "dw_split_pkg.o"}) {
    SCOPED_TRACE(name);
    ASSERT_SET_UP(const binary& bin, load_fixture(name));
    for (const char* spec : {"inline:square", "dw_split.c:7"}) {
      absl::StatusOr<std::vector<region>> want = resolve(test::caches_of(plain).loaded, spec);
      ASSERT_TRUE(want.ok()) << want.status();
      ASSERT_EQ(symbol_names(*want), (names{"split_sum"}));
      absl::StatusOr<std::vector<region>> got = resolve(test::caches_of(bin).loaded, spec);
      ASSERT_TRUE(got.ok()) << got.status();
      ASSERT_EQ(symbol_names(*got), (names{"split_sum"})) << spec;
      EXPECT_EQ((*got)[0].ranges, (*want)[0].ranges) << spec;
    }
    absl::StatusOr<std::vector<region>> whole = resolve(test::caches_of(bin).loaded, "inline:split_sum");
    ASSERT_TRUE(whole.ok()) << whole.status();
    ASSERT_EQ(whole->size(), 1u);
    const region& r = (*whole)[0];
    EXPECT_EQ(r.ranges, (std::vector<code_range>{{r.symbol->address, r.symbol->address + r.symbol->size}}));
  }
  for (const char* name : {"dw_split_zero.o", "dw_split_gone.o"}) {
    ASSERT_SET_UP(const binary& bin, load_fixture(name));
    EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, "inline:square")),
              "NOT_FOUND: no DWARF instances match '*square*'")
        << name;
  }
}

// Damaged DWARF (unreadable line-table forms, bad abbreviations, broken
// string offsets) makes source and inline specs fail cleanly, never crash.
TEST(LineRegions, DamagedDwarfFailsCleanly) {
  for (const char* name : {"dw_lineform.o", "dw_badabbrev.o", "dw_broken.o", "dw_stroff.o",
                           "dw_overrun_cu.o", "dw_overlong_info.o", "dw_overlong_line.o"}) {
    ASSERT_SET_UP(const binary& bin, load_fixture(name));
    for (const char* spec : {"loop.c:1-100000", ":0-4294967295", "inline:*"}) {
      absl::StatusOr<std::vector<region>> r = resolve(test::caches_of(bin).loaded, spec);
      if (r.ok()) EXPECT_FALSE(r->empty()) << name << " " << spec;
    }
  }
}

TEST(PathMatches, WholeComponents) {
  struct path_case {
    const char* path;
    const char* file;
    bool matches;
  };
  const path_case cases[] = {
      {"/a/src/loop.c", "src/loop.c", true},
      {"/a/mysrc/loop.c", "src/loop.c", false},
      {"/a/src/loop.c", "loop.c", true},
      {"/a/src/loop.c", "/a/src/loop.c", true},
      {"C:\\a\\src\\loop.c", "src\\loop.c", true},
      {"C:\\a\\src\\loop.c", "loop.c", true},
      {"/a/src/loop.c", "op.c", false},
      {"loop.c", "src/loop.c", false},
      {"", "", true},
      {"/a/", "", true},
      {"/a/b", "", false},
  };
  for (const path_case& c : cases)
    EXPECT_EQ(path_matches(c.path, c.file), c.matches) << c.path << " / " << c.file;
}

}  // namespace
}  // namespace qelt
