// The spill analysis of many functions on many threads at once, each asking
// DWARF for stack variables under the one process-wide lock (the first of
// them creating the binary's DWARF context).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "analysis/analyse_func.h"
#include "binary/decode/decode.h"
#include "support/loaded.h"
#include "support/spill_text.h"

namespace qelt {
namespace {

using test::load_fresh;
using test::spill_summary;

std::vector<std::unique_ptr<func>> decode_all(const binary& bin) {
  std::vector<std::unique_ptr<func>> out;
  for (const symbol& s : bin.symbols)
    if (s.is_function && s.name.starts_with("sp_tsan_"))
      out.push_back(decode_func(bin, s.section, s.address, s.address + s.size, s.name, false));
  return out;
}

TEST(SpillThreads, ManyFunctionsWithAddressTakenLocals) {
  // Reference: one thread, its own copy of the binary.
  std::unique_ptr<binary> ref_bin = load_fresh("sp_tsan.o");
  ASSERT_NE(ref_bin, nullptr);
  std::vector<std::unique_ptr<func>> ref = decode_all(*ref_bin);
  ASSERT_EQ(ref.size(), 32u);
  std::vector<std::string> expected;
  for (auto& f : ref) {
    analyse_func(test::caches_of(*(*f).binary), *f);
    expected.push_back(spill_summary(*f));
    // The local array whose address is passed on covers [rsp, rsp+32): with
    // its DWARF extent known, no slot lies inside it.
    for (const spill_slot& s : f->spill_slots)
      EXPECT_FALSE(s.park < 0 && s.offset < 32) << f->name << ": " << expected.back();
  }

  std::unique_ptr<binary> bin = load_fresh("sp_tsan.o");
  ASSERT_NE(bin, nullptr);
  std::vector<std::unique_ptr<func>> funcs = decode_all(*bin);
  ASSERT_EQ(funcs.size(), ref.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < funcs.size();) analyse_func(test::caches_of(*(*funcs[i]).binary), *funcs[i]);
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < 7; ++t) pool.emplace_back(work);
    work();
  }
  for (size_t i = 0; i < funcs.size(); ++i)
    EXPECT_EQ(spill_summary(*funcs[i]), expected[i]) << funcs[i]->name;
}

// Each thread keeps the accesses it collects from function to function: a
// function's slots must not depend on what the thread analysed before (a
// mixed or escaping location, or a store, left over from another function).
TEST(SpillThreads, SlotsDoNotDependOnTheFunctionsBefore) {
  for (const char* fixture : {"sp_slots.o", "sp_hotcold", "sp_tsan.o"}) {
    SCOPED_TRACE(fixture);
    std::unique_ptr<binary> bin = load_fresh(fixture);
    ASSERT_NE(bin, nullptr);
    std::vector<const symbol*> syms;
    for (const symbol& s : bin->symbols)
      if (s.is_function && s.size > 0) syms.push_back(&s);
    ASSERT_GE(syms.size(), 2u);
    auto summary_of = [&](const symbol& s) {
      std::unique_ptr<func> f = decode_func(*bin, s.section, s.address, s.address + s.size, s.name, false);
      analyse_func(test::caches_of(*bin), *f);
      return spill_summary(*f);
    };
    // Each function on a thread of its own, with nothing kept from before.
    std::vector<std::string> fresh(syms.size());
    for (size_t i = 0; i < syms.size(); ++i) std::jthread([&, i] { fresh[i] = summary_of(*syms[i]); });
    // Then all on one thread, forwards and backwards.
    for (size_t i = 0; i < syms.size(); ++i) EXPECT_EQ(summary_of(*syms[i]), fresh[i]) << syms[i]->name;
    for (size_t i = syms.size(); i-- > 0;) EXPECT_EQ(summary_of(*syms[i]), fresh[i]) << syms[i]->name;
  }
}

}  // namespace
}  // namespace qelt
