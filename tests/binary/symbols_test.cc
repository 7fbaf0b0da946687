// The symbol table: what enters it, its order, one function per address,
// sizes of functions without one, and the parts of a name.
#include <string>
#include <string_view>
#include <vector>

#include "support/loaded.h"
#include "binary/object/binary.h"
#include "binary/object/function_names.h"
#include "binary/object/symbols.h"
#include "gtest/gtest.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::count_named;
using test::fixture;
using test::symbol_named;

struct row {
  std::string section;
  uint64_t address;
  std::string name;
  uint64_t size;
  bool is_function;
  bool operator==(const row&) const = default;
};

void PrintTo(const row& r, std::ostream* os) {
  *os << r.section << ":" << std::hex << r.address << " " << r.name << " size " << r.size
      << (r.is_function ? "" : " marker");
}

TEST(SymbolTable, KeepsFunctionsAndMarkersOfCodeInOrder) {
  auto bin = load_binary(fixture("bin_syms.o"));
  ASSERT_TRUE(bin.ok()) << bin.status();
  std::vector<row> got;
  for (const symbol& s : (*bin)->symbols)
    got.push_back(
        {(*bin)->sections[s.section].name, s.address, std::string(s.name), s.size, s.is_function});
  const std::string a60(53, 'a'), b61(54, 'b');
  // Left out: the C2 constructor and another alias of the C1 one, data
  // objects, a function typed symbol in .data, a marker in .data, an absolute
  // and an undefined function, "qelt.begin" without its dot.
  const std::vector<row> want = {
      {".text", 0x0, "first", 0x40, true},  // size 0: up to `second`
      {".text", 0x40, "second", 0x30, true},  // its own size, though `third` starts inside
      {".text", 0x5c, "third", 0x10, true},
      {".text", 0x6c, "_ZN1SC1Ev", 1, true},  // of three aliases, then the marker; the
                                               // padding after its return is no code
      {".text", 0x6c, "qelt.begin.hot.0", 0, false},
      {".text", 0x7c, "foo.cold", 1, true},
      {".text", 0x7d, "_Z3barv.constprop.0", 1, true},
      {".text", 0x7e, ".func.1", 1, true},
      {".text", 0x7f, "_under", 2, true},  // ELF keeps a leading "_"
      {".text", 0x81, "vfunc", 2, true},   // "vfunc@@V1" cut at "@", one copy; markers end nothing
      {".text", 0x82, "qelt.opaque.x.0", 0, false},
      {".text", 0x83, "last", 0x30, true},  // last of its section: to the section's end
      {".text.other", 0x0, "other", 6, true},  // a second section at 0 keeps its own
      {".text.other", 0x10, "other2", 1, true},
      {".text.long", 0x0, "_ZN53" + a60 + "3fooEv", 1, true},
      {".text.long", 0x1, "_ZN54" + b61 + "3fooEv", 2, true},
      // Without a size: to the end of the reached code, not over the table
      // or the padding after it; over what an indirect jump may reach.
      {".text.sizeless", 0x0, "with_table", 0xd, true},
      {".text.sizeless", 0x1a, "jumps_away", 4, true},
      {".text.sizeless", 0x1e, "tail", 5, true},
  };
  EXPECT_EQ(got, want);
}

// Lookups by name find the first function of the table with the name, never
// a marker, through the index of names that loading makes.
TEST(SymbolTable, FunctionByName) {
  binary bin;
  auto add = [&](uint32_t section, uint64_t address, const char* name, bool function) {
    symbol& s = bin.symbols.emplace_back();
    s.section = section;
    s.address = address;
    s.name = name;
    s.is_function = function;
  };
  add(1, 0x10, "dup", true);
  add(1, 0x20, "qelt.begin.x.0", false);
  add(1, 0x30, "b", true);
  add(2, 0x0, "dup", true);
  add(2, 0x8, "a", true);
  bin.function_names = function_name_index(bin.symbols);
  EXPECT_EQ(function_by_name(bin, "dup"), &bin.symbols[0]);
  EXPECT_EQ(function_by_name(bin, "a"), &bin.symbols[4]);
  EXPECT_EQ(function_by_name(bin, "b"), &bin.symbols[2]);
  EXPECT_EQ(function_by_name(bin, "qelt.begin.x.0"), nullptr);
  EXPECT_EQ(function_by_name(bin, "c"), nullptr);
  EXPECT_EQ(function_by_name(bin, ""), nullptr);
}

TEST(SymbolTable, NameParts) {
  struct parts {
    const char* name;
    const char* stem;
    const char* suffix;
    const char* demangled;
  };
  const parts cases[] = {
      {"foo.cold", "foo", ".cold", "foo.cold"},
      {"_Z3barv.constprop.0", "bar()", ".constprop.0", nullptr},
      {".func.1", ".func", ".1", ".func.1"},
      {"_ZN1SC1Ev", "S::S()", "", "S::S()"},
      {"vfunc", "vfunc", "", "vfunc"},
  };
  auto bin = load_binary(fixture("bin_syms.o"));
  ASSERT_TRUE(bin.ok()) << bin.status();
  for (const parts& c : cases) {
    SCOPED_TRACE(c.name);
    const symbol* s = symbol_named(**bin, c.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(symbol_stem(*s), c.stem);
    EXPECT_EQ(s->suffix, c.suffix);
    if (c.demangled) EXPECT_EQ(s->demangled, c.demangled);
  }
  // Markers carry no demangled name, stem or suffix.
  const symbol* marker = symbol_named(**bin, "qelt.begin.hot.0");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(std::string(marker->demangled) + std::string(marker->stem) +
                std::string(marker->suffix),
            "");
  EXPECT_EQ(symbol_stem(*marker), "");
}

TEST(SymbolTable, StaticAndDynamicCopiesAndMachONames) {
  // Unstripped: each exported function once though both tables hold it;
  // stripped: the dynamic table alone still names them.
  for (const char* name : {"bin_prog", "bin_prog_stripped", "bin_lib.so", "bin_lib_stripped.so"}) {
    SCOPED_TRACE(name);
    auto bin = load_binary(fixture(name));
    ASSERT_TRUE(bin.ok()) << bin.status();
    EXPECT_EQ(count_named(**bin, "bin_add"), 1u);
    EXPECT_EQ(count_named(**bin, "bin_sum"), 1u);
  }
  auto macho = load_binary(fixture("bin_prog_macho.o"));
  ASSERT_TRUE(macho.ok()) << macho.status();
  EXPECT_EQ(count_named(**macho, "main"), 1u);
  EXPECT_EQ(count_named(**macho, "_main"), 0u);
}

// A symbol's texts are views: `name` must outlive the record.
symbol make(uint32_t sec, uint64_t addr, std::string_view name, bool fn = true,
            uint64_t size = 0) {
  symbol s;
  s.section = sec;
  s.address = addr;
  s.size = size;
  s.is_function = fn;
  if (fn) s.suffix = name.substr(stem_cut(name));
  s.name = name;
  return s;
}

TEST(SymbolTable, OneFunctionPerAddress) {
  struct dedup_case {
    std::vector<std::string> names;  // functions at one address, any order
    std::string survivor;
  };
  const dedup_case cases[] = {
      {{"_ZN1SC2Ev", "_ZN1SC1Ev"}, "_ZN1SC1Ev"},  // C1 before C2
      {{"foo.cold", "foo"}, "foo"},                // the empty suffix first
      {{"b.1", "a.2"}, "b.1"},                     // suffix decides before name
      {{"x.a", "x.ab", "y"}, "y"},
      {{"same", "same"}, "same"},  // a static and a dynamic copy
  };
  for (const dedup_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    // The last name read in a slice of its own, as a large table is read.
    std::vector<std::vector<symbol>> parts(2);
    for (const std::string& n : c.names)
      parts[&n == &c.names.back() ? 1 : 0].push_back(make(1, 0x10, n));
    parts[0].push_back(make(1, 0x10, "qelt.end.r.0", false));
    parts[0].push_back(make(2, 0x10, "other_section"));
    const std::vector<symbol> syms = sorted_unique_symbols(std::move(parts));
    ASSERT_EQ(syms.size(), 3u);
    EXPECT_EQ(syms[0].name, c.survivor);
    EXPECT_FALSE(syms[1].is_function);
    EXPECT_EQ(syms[2].name, "other_section");
  }
}

TEST(SymbolTable, SizesOfFunctionsWithoutOne) {
  std::vector<section> sections(3);
  sections[1].address = 0x1000;
  sections[1].size = 0x100;
  sections[2].address = UINT64_MAX - 0xf;  // ends past 2^64: saturates
  sections[2].size = 0x100;
  struct size_case {
    const char* what;
    std::vector<symbol> syms;
    std::vector<uint64_t> sizes;  // after sizing, in table order
  };
  const size_case cases[] = {
      {"to the next function", {make(1, 0x1000, "a"), make(1, 0x1040, "b", true, 8)}, {0x40, 8}},
      {"to the section's end", {make(1, 0x10f0, "a")}, {0x10}},
      {"exactly at the end", {make(1, 0x1100, "a")}, {0}},
      {"past the end", {make(1, 0x2000, "a")}, {0}},
      {"markers end nothing",
       {make(1, 0x1000, "a"), make(1, 0x1010, "qelt.opaque.p.0", false), make(1, 0x1020, "b", true, 4)},
       {0x20, 0, 4}},
      {"the next section does not end it", {make(1, 0x10c0, "a"), make(2, 0, "b", true, 1)}, {0x40, 1}},
      {"next function beyond the section's end", {make(1, 0x10f8, "a"), make(1, 0x3000, "b", true, 1)},
       {8, 1}},
      {"near the top of the address space", {make(2, UINT64_MAX - 4, "a")}, {4}},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<symbol> syms = sorted_unique_symbols({c.syms});
    size_functions(syms, sections);
    std::vector<uint64_t> sizes;
    for (const symbol& s : syms) sizes.push_back(s.size);
    EXPECT_EQ(sizes, c.sizes);
  }
}

}  // namespace
}  // namespace qelt
