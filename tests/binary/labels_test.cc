// Address labels and short names.
#include <string>
#include <vector>

#include "support/loaded.h"
#include "binary/object/binary.h"
#include "binary/object/function_names.h"
#include "binary/object/labels.h"
#include "binary/object/plt.h"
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

// A PLT entry is found at its address whether the stubs lie 16 bytes apart
// or not, the first of entries sharing an address wins, and an address
// between or beside the stubs finds none; the same through the binary's
// array of addresses and through the entries alone.
TEST(PltLookup, EntriesByAddressWhateverTheirSpacing) {
  struct lookup_case {
    std::vector<uint64_t> stubs;  // ascending
    uint64_t address;
    int found;  // index in stubs, -1 for none
  };
  const std::vector<uint64_t> even = {0x1000, 0x1010, 0x1020, 0x1030};
  const std::vector<uint64_t> uneven = {0x1000, 0x1008, 0x1030, 0x1040};
  const std::vector<uint64_t> shared = {0x1000, 0x1010, 0x1010, 0x1020};
  // 0x1020 sits at its stride's place as the second of two.
  const std::vector<uint64_t> shared_late = {0x1000, 0x1020, 0x1020};
  const lookup_case cases[] = {
      {even, 0x1000, 0},   {even, 0x1030, 3},   {even, 0x1018, -1},
      {even, 0xff0, -1},   {even, 0x1040, -1},  {uneven, 0x1008, 1},
      {uneven, 0x1010, -1}, {uneven, 0x1030, 2}, {uneven, 0x1040, 3},
      {shared, 0x1010, 1}, {shared, 0x1020, 3},  {shared_late, 0x1020, 1},
      {{}, 0x1000, -1},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(qelt::format("{:#x} among {} stubs from {:#x}", c.address, c.stubs.size(),
                              c.stubs.empty() ? 0 : c.stubs.front()));
    binary bin;
    for (uint64_t a : c.stubs) bin.plt_entries.push_back({a, qelt::format("f{:x}", a), ""});
    const plt_entry* want = c.found < 0 ? nullptr : &bin.plt_entries[size_t(c.found)];
    EXPECT_EQ(plt_entry_at(bin.plt_entries, c.address), want);
    EXPECT_EQ(plt_entry_of(bin, c.address), want);  // no address array: the entries
    bin.plt_addresses = c.stubs;
    EXPECT_EQ(plt_entry_of(bin, c.address), want);
  }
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
