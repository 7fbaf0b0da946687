// Random instruction streams of every control-flow shape (branches into
// instructions, out of the function, indirect jumps, traps, padding) through
// blocks, loops, liveness and units.
#include <random>

#include "analysis/blocks.h"
#include "analysis/liveness.h"
#include "analysis/loops.h"
#include "analysis/region_analysis.h"
#include "analysis/units.h"
#include "support/cfg_checks.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

// Builds the function in two passes: the first fixes every address and the end, so that the second
// can aim branches forwards as well as backwards. The order of the rng calls is part of the
// result; one more call changes every later function.
std::shared_ptr<func> random_func(std::mt19937& rng) {
  auto f = std::make_shared<func>();
  // From 1 to 40, never 0: the modulo below and the caller's insns[0] need an instruction.
  const uint32_t n = 1 + rng() % 40;
  uint64_t a = 0x1000;
  f->lo = a;
  for (uint32_t i = 0; i < n; ++i) {
    insn in;
    in.address = a;
    in.length = uint8_t(1 + rng() % 5);
    a += in.length;
    f->insns.push_back(std::move(in));
  }
  f->hi = a;
  for (insn& in : f->insns) {
    // Values 7 to 9 set no flag, leaving about three in ten as plain instructions.
    switch (rng() % 10) {
      case 0: in.flags = insn_flag::branch | insn_flag::cond; break;
      case 1: in.flags = insn_flag::branch; break;
      case 2: in.flags = insn_flag::branch | insn_flag::indirect; break;
      case 3: in.flags = insn_flag::ret; break;
      case 4: in.flags = insn_flag::trap; break;
      case 5: in.flags = insn_flag::nop; break;
      case 6: in.flags = insn_flag::call; break;
      default: break;
    }
    if (in.has(insn_flag::branch) && !in.has(insn_flag::indirect)) {
      // A target at an instruction, inside one, or outside the function.
      const insn& t = f->insns[rng() % n];
      switch (rng() % 4) {
        // A one-byte instruction has no inside, so its own address is used.
        case 0: in.branch_target = t.address + (t.length > 1 ? 1 : 0); break;
        case 1: in.branch_target = f->hi + 16; break;
        default: in.branch_target = t.address; break;
      }
    }
    in.uses.set(rng() % 8);
    in.defs.set(rng() % 8);
  }
  return f;
}

TEST(RandomFunctions, EveryShapeGivesConsistentGraphsAndUnits) {
  // The fixed seed repeats the same streams on each run, but an iteration depends on the draws of
  // those before it.
  std::mt19937 rng(777);
  for (int iter = 0; iter < 2000; ++iter) {
    SCOPED_TRACE(iter);
    auto f = random_func(rng);
    std::vector<reg_set> exit_live = build_blocks(*f, reg_set{0, 1});
    block_liveness live = solve_liveness(*f, exit_live);
    find_loops(*f);
    test::check_cfg_invariants(*f);
    // A fatal failure in the helper ends only the helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
    // Live-in is what the block reads first plus what passes through it.
    for (uint32_t b = 0; b < f->blocks.size(); ++b) {
      // Live-out is rebuilt from the block's exit set and its successors' live-in: an empty exit
      // set with successors needing {1} and {1, 3} gives {1, 3}.
      reg_set out = exit_live[b];
      for (uint32_t s : f->blocks[b].succs) out |= live.live_in[s];
      EXPECT_EQ(live.live_out[b], out);
    }
    for (const loop& lp : f->loops) {
      // The binary search also relies on the loop's blocks being sorted.
      EXPECT_TRUE(std::binary_search(lp.blocks.begin(), lp.blocks.end(), lp.head));
      if (lp.parent) EXPECT_GT(f->loops[*lp.parent].blocks.size(), lp.blocks.size());
    }
    std::vector<uint32_t> half;
    // Steps of 1 or 2 leave random gaps: steps 2, 1, 2 pick 0, 2, 3, 5.
    for (uint32_t i = 0; i < f->insns.size(); i += 1 + rng() % 2) half.push_back(i);
    std::vector<uint64_t> entries{f->insns[0].address, f->lo + 1};
    for (const unit& u : make_units(*f, half, entries)) {
      EXPECT_LE(u.paths.size(), max_paths);
      for (const path& p : u.paths) {
        std::vector<uint32_t> b = p.blocks;
        // Sorting a copy puts repeats side by side; no path may visit a block twice.
        std::sort(b.begin(), b.end());
        EXPECT_EQ(std::adjacent_find(b.begin(), b.end()), b.end());
      }
    }
  }
}

}  // namespace
}  // namespace qelt
