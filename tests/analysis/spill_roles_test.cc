// Spill slots, reloads, folded uses, callee-saved saves and restores and
// invariant loads found in hand-written patterns and in compiled code.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/spills.h"
#include "analysis/stack_offsets.h"
#include "binary/machine/target.h"
#include "support/loaded.h"
#include "support/spill_text.h"

namespace qelt {
namespace {

using test::analysed;
using test::indices_in_range;
using test::load_fresh;
using test::spill_summary;

struct slot_case {
  const char* fixture;
  const char* function;
  const char* expected;
};

constexpr const char* none = " | saves=[] restores=[] inv=[]";

TEST(SpillRoles, SlotPatterns) {
  const std::string n = none;
  const slot_case cases[] = {
      {"sp_slots.o", "sp_high", "[rsp+0x20] w=8 gpr high s=[1] r=[3] f=[]"},
      {"sp_slots.o", "sp_medium", "[rsp+0x20] w=8 gpr medium s=[1] r=[3] f=[]"},
      // A read-modify-write is a store and a folded use of the slot.
      {"sp_slots.o", "sp_rmw", "[rsp+0x10] w=8 gpr medium s=[1,2] r=[3] f=[2]"},
      // A 4-byte store followed by an 8-byte load in one block: no slot.
      {"sp_slots.o", "sp_mixed", "-"},
      // The newest store that overlaps the load decides, wherever it starts.
      {"sp_slots.o", "sp_mixed_below", "-"},
      {"sp_slots.o", "sp_wide_below", "[rsp+0x8] w=8 gpr medium s=[1] r=[4] f=[]"},
      // Different sizes at one offset in different blocks: two slots.
      {"sp_slots.o", "sp_widths",
       "[rsp+0x8] w=4 gpr medium s=[5] r=[6] f=[]; [rsp+0x8] w=8 gpr medium s=[1] r=[2] f=[]"},
      // Without DWARF the 64 bytes from the taken address escape.
      {"sp_slots.o", "sp_escape", "[rsp+0x8] w=8 gpr high s=[2] r=[6] f=[]"},
      // With DWARF only the 8-byte local escapes.
      {"sp_escape_dw.o", "sp_escape_dw",
       "[rsp+0x8] w=8 gpr high s=[2] r=[6] f=[]; [rsp+0x38] w=8 gpr high s=[1] r=[5] f=[]"},
      // A copy of rsp passes the stack's address on as well; the frame
      // pointer's set-up does not.
      {"sp_slots.o", "sp_escape_copy", "-"},
      {"sp_slots.o", "sp_fp_copy", "[rbp+0x8] w=8 gpr high s=[3] r=[5] f=[]"},
      {"sp_slots.o", "sp_index", "-"},
      {"sp_slots.o", "sp_only", "-"},
      // Known offsets sort before accesses keyed by rsp alone; rbp is no
      // stack register without a frame pointer.
      {"sp_slots.o", "sp_unknown",
       "[rsp+0x8] w=8 gpr medium s=[1] r=[2] f=[]; [rsp+0x0] w=8 gpr medium s=[4] r=[5] f=[]"},
      {"sp_slots.o", "sp_rbp", "[rbp-0x8] w=8 gpr high s=[3] r=[5] f=[]"},
      {"sp_slots.o", "sp_vec", "[rsp+0x10] w=16 vec high s=[1] r=[] f=[3]"},
      {"sp_offsets.o", "so_realign", "[rsp+0x20] w=32 vec high s=[4] r=[6] f=[]"},
  };
  for (const slot_case& c : cases) {
    SCOPED_TRACE(c.function);
    std::unique_ptr<binary> bin = load_fresh(c.fixture);
    ASSERT_NE(bin, nullptr);
    std::unique_ptr<func> f = analysed(*bin, c.function);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(spill_summary(*f), c.expected + n);
  }
}

TEST(SpillRoles, CalleeSavedAndInvariantLoads) {
  std::unique_ptr<binary> bin = load_fresh("sp_slots.o");
  ASSERT_NE(bin, nullptr);
  const slot_case cases[] = {
      // rbx saved in block 0 before any write, restored before the return.
      {"", "sp_callee", "- | saves=[1] restores=[5] inv=[]"},
      // Written before it is stored: an ordinary spill.
      {"", "sp_callee_written", "[rsp+0x8] w=8 gpr medium s=[2] r=[4] f=[] | saves=[] restores=[] inv=[]"},
      // Only the RIP-relative load inside the loop.
      {"", "sp_invariant", "- | saves=[] restores=[] inv=[1]"},
  };
  for (const slot_case& c : cases) {
    SCOPED_TRACE(c.function);
    std::unique_ptr<func> f = analysed(*bin, c.function);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(spill_summary(*f), c.expected);
  }
}

// The hot part and the ".cold" part share one frame: each sees the other's
// accesses but records only its own instructions.
TEST(SpillRoles, HotColdPairAsObjectAndExecutable) {
  for (const char* fixture : {"sp_hotcold.o", "sp_hotcold"}) {
    SCOPED_TRACE(fixture);
    std::unique_ptr<binary> bin = load_fresh(fixture);
    ASSERT_NE(bin, nullptr);
    std::unique_ptr<func> hot = analysed(*bin, "hc");
    std::unique_ptr<func> cold = analysed(*bin, "hc.cold");
    ASSERT_NE(hot, nullptr);
    ASSERT_NE(cold, nullptr);
    const symbol* hot_other = find_other_part(*hot);
    const symbol* cold_other = find_other_part(*cold);
    ASSERT_NE(hot_other, nullptr);
    ASSERT_NE(cold_other, nullptr);
    EXPECT_EQ(hot_other->name, "hc.cold");
    EXPECT_EQ(cold_other->name, "hc");

    // The slot only the cold part uses is not the hot part's.
    EXPECT_EQ(spill_summary(*hot),
              "[rsp+0x10] w=8 gpr medium s=[1] r=[4] f=[] | saves=[] restores=[] inv=[]");
    // The cold part reloads what the hot part stored (no store of its own to
    // name the class, so medium), and has a slot of its own.
    EXPECT_EQ(spill_summary(*cold),
              "[rsp+0x10] w=8 gpr medium s=[] r=[0] f=[]; [rsp+0x18] w=8 gpr medium s=[1] r=[2] f=[]"
              " | saves=[] restores=[] inv=[]");
    EXPECT_TRUE(indices_in_range(*hot));
    EXPECT_TRUE(indices_in_range(*cold));
  }
}

TEST(SpillRoles, GccColdSplit) {
  for (const char* fixture : {"sp_cold_gcc.o", "sp_cold_gcc"}) {
    SCOPED_TRACE(fixture);
    std::unique_ptr<binary> bin = load_fresh(fixture);
    ASSERT_NE(bin, nullptr);
    std::unique_ptr<func> hot = analysed(*bin, "sp_hot");
    std::unique_ptr<func> cold = analysed(*bin, "sp_hot.cold");
    ASSERT_NE(hot, nullptr);
    ASSERT_NE(cold, nullptr);
    ASSERT_NE(find_other_part(*hot), nullptr);
    ASSERT_NE(find_other_part(*cold), nullptr);
    EXPECT_EQ(find_other_part(*hot)->name, "sp_hot.cold");
    EXPECT_EQ(find_other_part(*cold)->name, "sp_hot");
    // gcc keeps the values that live over the rare calls on the stack of the
    // cold part only.
    EXPECT_TRUE(hot->spill_slots.empty()) << spill_summary(*hot);
    EXPECT_GE(cold->spill_slots.size(), 6u) << spill_summary(*cold);
    for (const spill_slot& s : cold->spill_slots) {
      EXPECT_EQ(s.park, -1);
      EXPECT_EQ(s.cls, reg_class::gpr);
      EXPECT_EQ(s.width, 8);
      EXPECT_FALSE(s.stores.empty());
      EXPECT_FALSE(s.reloads.empty());
    }
    EXPECT_TRUE(indices_in_range(*hot));
    EXPECT_TRUE(indices_in_range(*cold));

    // The hot part has no rsp-based access, so the cold part starts with an
    // unknown stack pointer.
    const symbol* cs = find_other_part(*hot);
    ASSERT_NE(cs, nullptr);
    part_offsets so = compute_stack_offsets(*bin->target, hot.get(), cold.get());
    EXPECT_FALSE(so.dominant_sp.known);
    ASSERT_FALSE(so.cold.insn_states.empty());
    EXPECT_FALSE(so.cold.insn_states[0].sp.known);
  }
}

// Register pressure in compiled code: many slots, each stored from and
// reloaded into general-purpose registers; the prologue's pushes are neither
// slots nor callee-saved saves.
TEST(SpillRoles, CompiledUnderPressure) {
  struct compiled_case {
    const char* fixture;
    size_t min_slots;
    bool folded;  // some slot is used directly as an operand
  };
  const compiled_case cases[] = {
      {"sp_pressure_gcc.o", 2, true},
      {"sp_pressure_clang.o", 8, true},
  };
  for (const compiled_case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::unique_ptr<binary> bin = load_fresh(c.fixture);
    ASSERT_NE(bin, nullptr);
    std::unique_ptr<func> f = analysed(*bin, "sp_pressure");
    ASSERT_NE(f, nullptr);
    const reg_model& m = bin->target->regs;
    EXPECT_GE(f->spill_slots.size(), c.min_slots) << spill_summary(*f);
    bool any_folded = false;
    for (const spill_slot& s : f->spill_slots) {
      EXPECT_EQ(s.park, -1);
      EXPECT_EQ(s.base, int(m.sp));
      EXPECT_EQ(s.cls, reg_class::gpr);
      EXPECT_EQ(s.width, 8);
      EXPECT_FALSE(s.stores.empty());
      any_folded |= !s.folded.empty();
    }
    EXPECT_EQ(any_folded, c.folded) << spill_summary(*f);
    EXPECT_TRUE(f->callee_saved_saves.empty());
    EXPECT_TRUE(indices_in_range(*f));
  }
}

}  // namespace
}  // namespace qelt
