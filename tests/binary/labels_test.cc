// Address labels and short names.
#include <string>

#include "support/loaded.h"
#include "binary/object/binary.h"
#include "binary/object/labels.h"
#include "gtest/gtest.h"
#include "core/fmt.h"
#include "support/loaded.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::section_index;

TEST(AddressLabel, Boundaries) {
  auto bin = load_binary(test::fixture("bin_syms.o"));
  ASSERT_TRUE(bin.ok()) << bin.status();
  const std::string a60 = std::string(53, 'a') + "::foo()";
  const std::string b61_short = std::string(54, 'b') + "::foo";
  ASSERT_EQ(a60.size(), 60u);
  struct label_case {
    const char* section;
    uint64_t address;
    std::string label;
  };
  const label_case cases[] = {
      {".text", 0x0, "first"},  // exact start: no offset
      {".text", 0x3f, "first+0x3f"},
      {".text", 0x6b, "third+0xf"},
      {".text", 0x6c, "S::S()"},  // the surviving alias, not the marker beside it
      {".text", 0x82, "vfunc+0x1"},  // a marker inside a function names nothing
      {".text", 0xb2, "last+0x2f"},
      {".text", 0xb3, "0xb3"},  // one past the last function of the section
      {".text.other", 0x0, "other"},  // same offset, other section, other name
      {".text.other", 0x5, "other+0x5"},
      {".text.other", 0x6, "0x6"},  // one past `other`, in the gap before `other2`
      {".text.other", 0xf, "0xf"},
      {".text.other", 0x10, "other2"},
      {".rodata.str", 0x0, "0x0"},  // a section without functions
      {".text.long", 0x0, a60},  // 60 characters: as it is
      {".text.long", 0x1, b61_short},  // 61: the short form
      {".text.long", 0x2, b61_short + "+0x1"},
  };
  for (const label_case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + std::to_string(c.address));
    EXPECT_EQ(address_label(**bin, section_index(**bin, c.section), c.address), c.label);
  }
  // A function whose size is 0 because it ends at its section's end still
  // labels its own first address.
  binary empty_end;
  empty_end.sections.resize(1);
  empty_end.sections[0].size = 0x10;
  symbol fn;
  fn.name = fn.demangled = "end_fn";
  fn.address = 0x10;
  fn.is_function = true;
  empty_end.symbols.push_back(fn);
  EXPECT_EQ(address_label(empty_end, 0, 0x10), "end_fn");
  EXPECT_EQ(address_label(empty_end, 0, 0x11), "0x11");
  EXPECT_EQ(address_label(empty_end, 0, 0xf), "0xf");
}

TEST(AddressLabel, PltStubsAreNamedAfterTheirSymbol) {
  // The tail call of copy_bytes to memcpy goes through its PLT stub.
  ASSERT_SET_UP(const binary& bin, test::load_fixture("rg_overloads"));
  auto f = test::decode_named(bin, "copy_bytes");
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->insns.empty());
  const insn& jump = f->insns.back();
  ASSERT_TRUE(jump.branch_target);
  EXPECT_EQ(jump.ref(), "memcpy@plt");
  EXPECT_EQ(address_label(bin, f->section, *jump.branch_target), "memcpy@plt");
  EXPECT_EQ(address_label(bin, f->section, *jump.branch_target + 1),
            format("{:#x}", *jump.branch_target + 1));
}

TEST(ShortName, Forms) {
  struct short_case {
    const char* name;
    const char* qualified;
    const char* base;
  };
  const short_case cases[] = {
      {"_ZNSt6vectorIiSaIiEE17_M_realloc_appendIJRKiEEEvDpOT_", "std::vector::_M_realloc_append",
       "_M_realloc_append"},
      {"_ZN12_GLOBAL__N_13fooEv", "(anonymous namespace)::foo", "foo"},
      {"_ZN1AIiE1BIcE1fEv", "A::B::f", "f"},
      {"_Z3barv.constprop.0", "bar", "bar"},
      {"foo.part.0", "foo", "foo"},
      {"_ZN2ns3varE", "ns::var", "ns::var"},  // a variable: plain demangling
      // MSVC-mangled functions, a member and a template.
      {"?member@Cls@ns@@SAHN@Z", "ns::Cls::member", "member"},
      {"?f@@YAHH@Z", "f", "f"},
      {"??$add@H@@YAHHH@Z", "add", "add"},
      {"?var@ns@@3HA", "int ns::var", "int ns::var"},  // a variable
      {".Lfunc.1", ".Lfunc", ".Lfunc"},
      {"x", "x", "x"},
      {"", "", ""},
  };
  for (const short_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [qualified, base] = short_name(c.name);
    EXPECT_EQ(qualified, c.qualified);
    EXPECT_EQ(base, c.base);
  }
}

}  // namespace
}  // namespace qelt
