#include "binary/region/region.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "binary/region/symbol_match.h"
#include "core/fmt.h"
#include "support/loaded.h"
#include "support/region_cases.h"

namespace qelt {
namespace {

using test::load_fixture;
using test::section_index;
using test::status_text;
using test::symbol_names;

struct address_case {
  std::string spec;
  std::string symbol;            // "-" for none
  std::uint64_t lo = 0, hi = 0;  // decode range
  std::vector<code_range> ranges;
};

// The size a pattern grows to once its repetitions are written out:
// nested bounds multiply, alternatives and bracket expressions do not.
TEST(Resolve, RegexRepetitionIsBoundedBeforeCompiling) {
  const struct {
    const char* pattern;
    bool too_complex;
  } cases[] = {
      {"^foo.*bar$", false},
      {"a{1,255}", false},
      {"(ab){4096}", true},
      {"(a{1,64}){1,64}", false},   // 4096 copies
      {"(a{1,64}){1,65}", true},    // 4160
      {"(((a{1,255}){1,255}){1,255}){1,255}", true},
      {"((a{1,255}){1,255}", true},  // a group left open still counts
      {"[{(]{1,255}x{1,255}", false},
      {"a{,5}b{x}", false},  // no bounds: literal braces
      {"a{99999999999999999999}", true},
      {"(a|b{1,4000}|c)", false},
      {"(a|b{1,4000}|c){2}", true},
      {"\\({1,2000}\\){3}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(regex_too_complex(c.pattern), c.too_complex) << c.pattern;
}

TEST(Resolve, AddressForms) {
  // .text at 0x1000: f1 [0x1000, 0x1030), f2 [0x1030, 0x103c), helper, rec,
  // tail up to 0x104e, then code without a function symbol at 0x1050.
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_calls"));
  const std::vector<code_range> f1_cut = {{0x1000, 0x1030}};
  const address_case cases[] = {
      // Three spellings of one range; it runs into f2 and is cut at f1's end.
      {"0x1000+64", "f1", 0x1000, 0x1030, f1_cut},
      {"0x1000-0x1040", "f1", 0x1000, 0x1030, f1_cut},
      {"0x1000-4160", "f1", 0x1000, 0x1030, f1_cut},
      {"0x1000+0X40", "f1", 0x1000, 0x1030, f1_cut},
      {"0x1031+2", "f2", 0x1030, 0x103c, {{0x1031, 0x1033}}},
      // Code that no function covers: the decode range is the range itself.
      {"0x1050+3", "-", 0x1050, 0x1053, {{0x1050, 0x1053}}},
  };
  for (const address_case& c : cases) {
    absl::StatusOr<std::vector<region>> regions = resolve(test::caches_of(bin).loaded, c.spec);
    ASSERT_TRUE(regions.ok()) << c.spec << ": " << regions.status();
    ASSERT_EQ(regions->size(), 1u) << c.spec;
    const region& r = (*regions)[0];
    EXPECT_EQ(r.name, c.spec);
    EXPECT_EQ(symbol_names(*regions)[0], c.symbol) << c.spec;
    EXPECT_EQ(r.lo, c.lo) << c.spec;
    EXPECT_EQ(r.hi, c.hi) << c.spec;
    EXPECT_EQ(r.ranges, c.ranges) << c.spec;
  }

  const std::string outside = "INVALID_ARGUMENT: address range outside executable sections";
  const std::pair<std::string, std::string> failures[] = {
      // Empty or reversed: said as such, inside the code or not.
      {"0x1000-0x1000", "INVALID_ARGUMENT: address range 0x1000-0x1000 is empty"},
      {"0x1000+0", "INVALID_ARGUMENT: address range 0x1000+0 is empty"},
      {"0x9000+0", "INVALID_ARGUMENT: address range 0x9000+0 is empty"},
      {"0x1040-0x1000",
       "INVALID_ARGUMENT: address range 0x1040-0x1000 ends before it starts (0x1000 < 0x1040)"},
      {"0x1040-4096",
       "INVALID_ARGUMENT: address range 0x1040-4096 ends before it starts (0x1000 < 0x1040)"},
      {"0x9000+4", outside},
      {"0x0+4", outside},
      {"0x1000+18446744073709551615",
       "INVALID_ARGUMENT: address range wraps around the end of the address space"},
      {"0x10+0xffffffffffffffff",
       "INVALID_ARGUMENT: address range wraps around the end of the address space"},
      {"0x9000+0xffffffffffffffff",  // outside the code too: the wrap is named
       "INVALID_ARGUMENT: address range wraps around the end of the address space"},
      // Not address forms: looked up as names.
      {"0X1000+64", "NOT_FOUND: no symbol matches '0X1000+64'"},
      {"1000+64", "NOT_FOUND: no symbol matches '1000+64'"},
      {"0x10g0+4", "NOT_FOUND: no symbol matches '0x10g0+4'"},
      {"0x1000+", "NOT_FOUND: no symbol matches '0x1000+'"},
      {"a::5", "NOT_FOUND: no symbol matches 'a::5'"},
      {"std::vector::push_back", "NOT_FOUND: no symbol matches 'std::vector::push_back'"},
  };
  for (const auto& [spec, failure] : failures) EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, spec)), failure);
}

// lld lays .init right after .text: an address range starting at .text's
// end is .init's code, not one past the end of .text.
TEST(Resolve, AddressAtASectionEndStartsTheNextSection) {
  ASSERT_SET_UP(const binary& bin, load_fixture("bin_prog"));
  const std::uint32_t text = section_index(bin, ".text");
  const std::uint32_t init = section_index(bin, ".init");
  ASSERT_LT(text, bin.sections.size());
  ASSERT_LT(init, bin.sections.size());
  const std::uint64_t end = bin.sections[text].address + bin.sections[text].size;
  ASSERT_EQ(bin.sections[init].address, end) << "the fixture's sections no longer touch";
  const std::string spec = format("{:#x}+4", end);
  absl::StatusOr<std::vector<region>> regions = resolve(test::caches_of(bin).loaded, spec);
  ASSERT_TRUE(regions.ok()) << spec << ": " << regions.status();
  ASSERT_EQ(regions->size(), 1u) << spec;
  const region& r = (*regions)[0];
  EXPECT_EQ(r.section, init) << spec;
  EXPECT_EQ(r.ranges, (std::vector<code_range>{{end, end + 4}})) << spec;
  std::unique_ptr<func> f = decode_func(bin, r.section, r.lo, r.hi, r.name, false);
  ASSERT_FALSE(f->insns.empty());
  EXPECT_EQ(f->insns[0].address, r.lo);
  EXPECT_FALSE(f->insns[0].has(insn_flag::undecodable)) << f->insns[0].text();
  // The last byte of .text is still .text's.
  absl::StatusOr<std::vector<region>> last = resolve(test::caches_of(bin).loaded, format("{:#x}+1", end - 1));
  ASSERT_TRUE(last.ok()) << last.status();
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].section, text);
}

TEST(Resolve, LineSpecsWithoutDebugInfo) {
  // The spec shape decides the form; the missing DWARF then fails it.
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_calls"));
  EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, "foo.c:120-140")),
            "NOT_FOUND: source regions need DWARF (-g)");
  EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, ":7")), "NOT_FOUND: source regions need DWARF (-g)");
  EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, "inline:f1")),
            "NOT_FOUND: inline: regions need DWARF (-g)");
  // Lines that do not parse leave the line form.
  EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, "foo.c:12-x")), "NOT_FOUND: no symbol matches 'foo.c:12-x'");
}

TEST(Resolve, Callers) {
  // The callers' demangled names, in order.
  const test::spec_case cases[] = {
      {"callers:f1", {"f2", "tail"}, ""},
      // A tail jump into a local function counts.
      {"callers:helper", {"f2"}, ""},
      // Recursive calls never make a function its own caller.
      {"callers:rec", {}, "NOT_FOUND: no direct callers of 'rec'"},
      {"callers:f2", {}, "NOT_FOUND: no direct callers of 'f2'"},
      {"callers:f*", {"f2", "tail"}, ""},
      {"callers:nosuch", {}, "NOT_FOUND: no direct callers of 'nosuch'"},
      {"callers:re:(", {}, "INVALID_ARGUMENT: bad regex: parentheses not balanced"},
  };
  test::spec_check whole_callers;
  whole_callers.each = [](const test::spec_case&, const region& r) {
    ASSERT_NE(r.symbol, nullptr);
    EXPECT_EQ(r.name, r.symbol->demangled);
    EXPECT_EQ(r.ranges, (std::vector<code_range>{{r.lo, r.hi}}));
  };
  // In the object the calls reach their targets through relocations, in the
  // executable through their encoded targets.
  for (const char* name : {"rg_calls.o", "rg_calls"}) {
    SCOPED_TRACE(name);
    ASSERT_SET_UP(const binary& bin, load_fixture(name));
    test::expect_spec_cases(bin, cases, whole_callers);
  }
}

TEST(Resolve, CallersOfOverloadsAndLibraryFunctions) {
  const std::string cls = "a_namespace_with_a_rather_long_name::a_class_whose_name_is_long_too";
  const std::string by_double = cls + "::member(double)", by_int = cls + "::member(int)";
  const std::string msvc_int = "public: static int __cdecl " + by_int;
  struct fixture_case {
    const char* fixture;
    std::string spec;
    std::vector<std::string> callers;
  };
  const fixture_case cases[] = {
      // Labels of both long names are one short name: the call targets
      // themselves tell the overloads apart.
      {"rg_overloads", "callers:" + by_double, {by_int}},
      {"rg_overloads", "callers:" + by_int, {"main"}},
      {"rg_overloads.o", "callers:" + by_double, {by_int}},
      {"rg_overloads.o", "callers:" + by_int, {"main"}},
      // memcpy is defined by no one here: a relocation names it in objects,
      // a PLT stub in the executable.
      {"rg_overloads", "callers:memcpy", {"copy_bytes"}},
      {"rg_overloads", "callers:memc*", {"copy_bytes"}},
      {"rg_overloads.o", "callers:memcpy", {"copy_bytes"}},
      {"rg_overloads.o", "callers:re:^memc", {"copy_bytes"}},
      // Mach-O relocations name _copy_bytes and _memcpy: either spelling
      // names them.
      {"rg_overloads_macho.o", "callers:copy_bytes", {"main"}},
      {"rg_overloads_macho.o", "callers:_copy_bytes", {"main"}},
      {"rg_overloads_macho.o", "callers:memcpy", {"copy_bytes"}},
      {"rg_overloads_macho.o", "callers:_memcpy", {"copy_bytes"}},
      {"rg_overloads_macho.o", "callers:" + by_double, {by_int}},
      // MSVC names keep their "@"s, so the overloads stay apart.
      {"rg_overloads_msvc.obj", "callers:member", {msvc_int, "main"}},
      {"rg_overloads_msvc.obj", "callers:memcpy", {"copy_bytes"}},
  };
  for (const fixture_case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.spec);
    ASSERT_SET_UP(const binary& bin, load_fixture(c.fixture));
    absl::StatusOr<std::vector<region>> regions = resolve(test::caches_of(bin).loaded, c.spec);
    ASSERT_TRUE(regions.ok()) << regions.status();
    EXPECT_EQ(symbol_names(*regions), c.callers);
  }
}

TEST(Resolve, RangesGroupBySectionAndFunction) {
  // Relocatable sections all start at 0: ranges outside every function in
  // two sections stay two regions, each with its own ranges.
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_calls.o"));
  std::uint32_t text = section_index(bin, ".text");
  std::uint32_t other = section_index(bin, ".text.other");
  std::vector<region> regions = regions_from_ranges(
      bin, "spec",
      {{other, 1, 3}, {text, 0x50, 0x52}, {other, 0, 1}, {text, 0x52, 0x53}, {text, 0x31, 0x33},
       {text, 0x30, 0x31}, {text, 0x36, 0x38}, {text, 0x2a, 0x40}});
  ASSERT_EQ(regions.size(), 4u);
  EXPECT_EQ(symbol_names(regions), (std::vector<std::string>{"-", "-", "f1", "f2"}));
  EXPECT_EQ(regions[0].section, text);
  EXPECT_EQ(regions[0].ranges, (std::vector<code_range>{{0x50, 0x53}}));
  EXPECT_EQ(regions[0].lo, 0x50u);
  EXPECT_EQ(regions[0].hi, 0x53u);
  EXPECT_EQ(regions[1].section, other);
  EXPECT_EQ(regions[1].ranges, (std::vector<code_range>{{0, 3}}));
  // f1's range is cut at its end; f2's touching ranges merge, the separate
  // one stays apart.
  EXPECT_EQ(regions[2].ranges, (std::vector<code_range>{{0x2a, 0x30}}));
  EXPECT_EQ(regions[3].ranges, (std::vector<code_range>{{0x30, 0x33}, {0x36, 0x38}}));
  EXPECT_EQ(regions[3].lo, 0x30u);
  EXPECT_EQ(regions[3].hi, 0x3cu);
  for (const region& r : regions) EXPECT_EQ(r.name, "spec");
}

TEST(Resolve, AddRange) {
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_calls"));
  std::uint32_t text = section_index(bin, ".text");
  std::vector<addr_range> out;
  add_range(bin.sections, out, 0x1004, 0x1008, unknown_section);  // found by address
  add_range(bin.sections, out, 0x10, 0x20, unknown_section);      // in no code section
  add_range(bin.sections, out, 0x1008, 0x1008, text);             // empty
  add_range(bin.sections, out, 0x1010, 0x1020, bin.sections.size());  // no such section
  add_range(bin.sections, out, 0x1010, 0x1020, text);
  EXPECT_EQ(out, (std::vector<addr_range>{{text, 0x1004, 0x1008}, {text, 0x1010, 0x1020}}));
}

// The instructions reached from a marker region's entries without passing an
// exit, as the region analysis collects them.
std::vector<const insn*> reached(const func& f, const region& r) {
  auto index_at = [&](std::uint64_t address) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < f.insns.size(); ++k)
      if (f.insns[k].address == address) return k;
    return std::nullopt;
  };
  std::vector<std::size_t> stack;
  for (std::uint64_t e : r.entries)
    if (auto k = index_at(e)) stack.push_back(*k);
  std::vector<bool> seen(f.insns.size());
  std::vector<const insn*> out;
  while (!stack.empty()) {
    std::size_t k = stack.back();
    stack.pop_back();
    if (k >= f.insns.size() || seen[k]) continue;
    const insn& i = f.insns[k];
    if (std::find(r.exits.begin(), r.exits.end(), i.address) != r.exits.end()) continue;
    seen[k] = true;
    out.push_back(&i);
    bool jump = (i.flags & insn_flag::branch) && !(i.flags & insn_flag::cond);
    if (!(i.flags & (insn_flag::ret | insn_flag::trap)) && !jump) stack.push_back(k + 1);
    if ((i.flags & insn_flag::branch) && i.branch_target)
      if (auto t = index_at(*i.branch_target)) stack.push_back(*t);
  }
  return out;
}

// Marker regions compiled from C (and C as C++) by both compilers.
class Marks : public ::testing::TestWithParam<const char*> {};

TEST_P(Marks, RegionsAndProbes) {
  ASSERT_SET_UP(const binary& bin, load_fixture(GetParam()));
  struct mark_case {
    const char* spec;
    const char* function;
    bool has_exit;
  };
  for (const mark_case& c : {mark_case{"mark:loop", "sum", true}, mark_case{"mark:loop2", "twice", true},
                             mark_case{"mark:open", "open_ended", false}}) {
    absl::StatusOr<std::vector<region>> regions = resolve(test::caches_of(bin).loaded, c.spec);
    ASSERT_TRUE(regions.ok()) << c.spec << ": " << regions.status();
    ASSERT_FALSE(regions->empty());
    for (const region& r : *regions) {
      ASSERT_NE(r.symbol, nullptr) << c.spec;
      // C names, or C++ demangled names that begin with them.
      EXPECT_EQ(r.symbol->demangled.rfind(c.function, 0), 0u) << r.symbol->demangled;
      EXPECT_EQ(r.name.rfind(std::string(c.spec) + "@" + c.function, 0), 0u) << r.name;
      EXPECT_EQ(r.lo, r.symbol->address);
      EXPECT_EQ(r.hi, r.symbol->address + r.symbol->size);
      EXPECT_TRUE(r.ranges.empty());
      ASSERT_EQ(r.entries.size(), 1u);
      EXPECT_TRUE(r.entries[0] >= r.lo && r.entries[0] < r.hi);
      EXPECT_EQ(!r.exits.empty(), c.has_exit) << c.spec;
      for (std::uint64_t e : r.exits) EXPECT_TRUE(e >= r.lo && e < r.hi) << c.spec;
    }
  }
  // "loop" is not a prefix of "loop2" here, and names must match whole.
  absl::StatusOr<std::vector<region>> loop = resolve(test::caches_of(bin).loaded, "mark:loop");
  ASSERT_TRUE(loop.ok());
  for (const region& r : *loop) EXPECT_EQ(symbol_stem(*r.symbol).rfind("sum", 0), 0u);
  // At every optimisation level the loop stays between the markers: the
  // region reaches a backward branch; the straight-line one reaches none.
  auto reaches_back_edge = [&](const region& r) {
    std::unique_ptr<func> f = decode_func(bin, r.section, r.lo, r.hi, r.symbol->name, false);
    bool back_edge = false;
    for (const insn* i : reached(*f, r))
      back_edge |= (i->flags & insn_flag::branch) && i->branch_target && *i->branch_target <= i->address;
    return back_edge;
  };
  for (const region& r : *loop) EXPECT_TRUE(reaches_back_edge(r)) << r.name;
  absl::StatusOr<std::vector<region>> straight = resolve(test::caches_of(bin).loaded, "mark:loop2");
  ASSERT_TRUE(straight.ok());
  for (const region& r : *straight) EXPECT_FALSE(reaches_back_edge(r)) << r.name;
  EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, "mark:lo")), "NOT_FOUND: no qelt.begin.lo markers");
  EXPECT_EQ(status_text(resolve(test::caches_of(bin).loaded, "mark:")), "NOT_FOUND: no qelt.begin. markers");

  // The probes mark instructions of twice().
  const symbol* twice = nullptr;
  for (const symbol& s : bin.symbols)
    if (s.is_function && s.demangled.rfind("twice", 0) == 0) twice = &s;
  ASSERT_NE(twice, nullptr);
  std::unique_ptr<func> f =
      decode_func(bin, twice->section, twice->address, twice->address + twice->size, twice->name, false);
  std::uint32_t probes = 0;
  for (const insn& i : f->insns) probes |= i.flags & (insn_flag::opaque | insn_flag::early_clobber);
  EXPECT_EQ(probes, insn_flag::opaque | insn_flag::early_clobber);
}

INSTANTIATE_TEST_SUITE_P(Compilers, Marks,
                         ::testing::Values("rg_marks_gcc_O0.o", "rg_marks_gcc_O2.o",
                                           "rg_marks_clang_O0.o", "rg_marks_clang_O2.o",
                                           "rg_marks_gxx_O3.o", "rg_marks_clangxx_O3.o",
                                           "rg_marks_macho_O2.o"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(9, n.size() - 11);  // between "rg_marks_" and ".o"
                         });

TEST(Resolve, MarkersOutsideFunctions) {
  // A begin marker that no function encloses: the decode range runs from it
  // to the end of its section, and end markers there are its exits.
  ASSERT_SET_UP(const binary& bin, load_fixture("rg_calls.o"));
  absl::StatusOr<std::vector<region>> regions = resolve(test::caches_of(bin).loaded, "mark:stray");
  ASSERT_TRUE(regions.ok()) << regions.status();
  ASSERT_EQ(regions->size(), 1u);
  const region& r = (*regions)[0];
  EXPECT_EQ(r.name, "mark:stray@0x1");
  EXPECT_EQ(r.symbol, nullptr);
  EXPECT_EQ(r.section, section_index(bin, ".text.other"));
  EXPECT_EQ(r.lo, 1u);
  EXPECT_EQ(r.hi, 3u);
  EXPECT_EQ(r.entries, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(r.exits, (std::vector<std::uint64_t>{2}));
}

TEST(Resolve, OddSpecsNeverGiveAnEmptySuccess) {
  const char* specs[] = {"",        ":",        "::",       "0x",       "0x+",      "0x-",
                         "0x+0x",   "mark:",    "inline:",  "callers:", "re:",      "re:*",
                         "*",       "[",        "\\",      "a:0",      "a:0x",     "a:1-",
                         "a:-1",    "0x1000+-1", "0x1000--1", "callers:*", "f1:",     "{,}"};
  for (const char* name : {"rg_calls", "rg_calls.o", "rg_lines_clang.o"}) {
    ASSERT_SET_UP(const binary& bin, load_fixture(name));
    for (const char* spec : specs) {
      absl::StatusOr<std::vector<region>> regions = resolve(test::caches_of(bin).loaded, spec);
      if (regions.ok()) EXPECT_FALSE(regions->empty()) << name << " " << spec;
    }
  }
}

}  // namespace
}  // namespace qelt
