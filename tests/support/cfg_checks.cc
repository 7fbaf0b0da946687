/*
 * Walks the blocks once in index order, checking the instruction ranges and the edges together,
 * and then checks the address span of each loop against its instructions.
 */
#include "support/cfg_checks.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace qelt::test {

// What every graph must satisfy, whatever the function.
void check_cfg_invariants(const func& f) {
  ASSERT_FALSE(f.blocks.empty());
  uint32_t next = 0;
  for (uint32_t b = 0; b < f.blocks.size(); ++b) {
    const block& bl = f.blocks[b];
    // Starting each block where the previous one ended rules out gaps and overlaps; the check
    // after the loop makes the last block end at the last instruction.
    EXPECT_EQ(bl.first, next);
    EXPECT_LE(bl.first, bl.last);
    next = bl.last + 1;
    for (uint32_t i = bl.first; i <= bl.last; ++i) EXPECT_EQ(f.insns[i].block, b);
    EXPECT_LE(bl.succs.size(), 2u);
    EXPECT_TRUE(std::is_sorted(bl.succs.begin(), bl.succs.end()));
    EXPECT_TRUE(std::is_sorted(bl.preds.begin(), bl.preds.end()));
    for (uint32_t s : bl.succs) {
      const auto& p = f.blocks[s].preds;
      // Exactly one, so a duplicated edge fails as well as a missing one.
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
    EXPECT_EQ(lp.lo, f.insns[lp.insns.front()].address);
    // The end is exclusive, hence the last instruction's length is added.
    EXPECT_EQ(lp.hi, f.insns[lp.insns.back()].address + f.insns[lp.insns.back()].length);
  }
}

}  // namespace qelt::test
