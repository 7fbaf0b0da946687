/*
 * Loads fixture binaries, picks functions out of them by symbol name and checks the block graph
 * the analysis builds. A function goes from load_fixture through decode_named to analyse_func, and
 * analysed joins the last two steps. The cache of loaded binaries is shared between callers and
 * guarded by a mutex.
 */
#include "analysis_support.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "analysis/analyse_func.h"
#include "binary/decode.h"
#include "gtest/gtest.h"
#include "support/run.h"

namespace qelt::testing {

const binary& load_fixture(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<binary>> cache;
  // Held through the load as well, so two threads asking for one fixture cannot load it twice.
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[name];
  if (!slot) {
    auto b = load_binary(fixture(name));
    if (!b.ok()) {
      ADD_FAILURE() << "cannot load " << name << ": " << b.status();
      std::abort();
    }
    slot = std::move(*b);
  }
  return *slot;
}

std::unique_ptr<func> decode_named(const binary& bin, std::string_view name) {
  for (const symbol& s : bin.symbols) {
    if (s.is_function && s.name == name)
      return decode_func(bin, s.section, s.address, s.address + s.size, s.name, false);
  }
  return nullptr;
}

std::unique_ptr<func> analysed(const binary& bin, std::string_view name) {
  auto f = decode_named(bin, name);
  if (f) analyse_func(*f);
  return f;
}

std::string units_text(const binary& bin, const reg_set& s) {
  std::string out;
  for (unsigned u : s) {
    if (!out.empty()) out += ' ';
    out += bin.target->regs.unit_name(u);
  }
  return out;
}

// What every graph must satisfy, whatever the function.
void check_cfg_invariants(const func& f) {
  ASSERT_FALSE(f.blocks.empty());
  // The first instruction not yet covered: blocks 0-1 and 2-4 move it to 2, then to 5, which must
  // equal the instruction count at the end.
  uint32_t next = 0;
  for (uint32_t b = 0; b < f.blocks.size(); ++b) {
    const block& bl = f.blocks[b];
    EXPECT_EQ(bl.first, next);
    EXPECT_LE(bl.first, bl.last);
    next = bl.last + 1;
    for (uint32_t i = bl.first; i <= bl.last; ++i) EXPECT_EQ(f.insns[i].block, b);
    EXPECT_LE(bl.succs.size(), 2u);
    EXPECT_TRUE(std::is_sorted(bl.succs.begin(), bl.succs.end()));
    EXPECT_TRUE(std::is_sorted(bl.preds.begin(), bl.preds.end()));
    for (uint32_t s : bl.succs) {
      const auto& p = f.blocks[s].preds;
      // Exactly one, also when the taken and the fallthrough edge lead to the same block.
      EXPECT_EQ(std::count(p.begin(), p.end(), b), 1);
      EXPECT_TRUE(s == bl.taken || s == bl.fallthrough);
    }
    for (uint32_t p : bl.preds) {
      const auto& s = f.blocks[p].succs;
      EXPECT_EQ(std::count(s.begin(), s.end(), b), 1);
    }
  }
  EXPECT_EQ(next, f.insns.size());
  for (const loop& lp : f.loops) {
    // The bounds come from the first and last entries of the loop's instruction list; `hi` is
    // exclusive, the end of the last instruction and not its start.
    EXPECT_EQ(lp.lo, f.insns[lp.insns.front()].address);
    EXPECT_EQ(lp.hi, f.insns[lp.insns.back()].address + f.insns[lp.insns.back()].length);
  }
}

}  // namespace qelt::testing
