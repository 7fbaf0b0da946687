// Stack-pointer and frame-pointer states before instructions.
#include <gtest/gtest.h>

#include "analysis/stack_offsets.h"
#include "binary/machine/target.h"
#include "core/fmt.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::analysed;
using test::load_fresh;

// "0:-16" for the canonical frame address, "@2:-64" when the anchor is the
// address of instruction 2, "?" when unknown.
std::string offset_text(const func& f, const stack_offset& o) {
  if (!o.known) return "?";
  if (o.anchor == 0) return qelt::format("0:{}", o.offset);
  for (size_t i = 0; i < f.insns.size(); ++i)
    if (f.insns[i].address == static_cast<uint64_t>(o.anchor))
      return qelt::format("@{}:{}", i, o.offset);
  return qelt::format("{:#x}:{}", o.anchor, o.offset);
}

std::string state_text(const func& f, const stack_state& s) {
  return "sp=" + offset_text(f, s.sp) + " fp=" + offset_text(f, s.fp);
}

struct offset_case {
  const char* function;
  uint32_t insn;
  const char* expected;  // the state before that instruction
};

TEST(StackOffsets, StatesBeforeInstructions) {
  std::unique_ptr<binary> bin = load_fresh("sp_offsets.o");
  ASSERT_NE(bin, nullptr);
  const offset_case cases[] = {
      {"so_frame", 0, "sp=0:-8 fp=?"},
      {"so_frame", 2, "sp=0:-16 fp=0:-16"},
      {"so_frame", 3, "sp=0:-32 fp=0:-16"},
      {"so_frame", 5, "sp=0:-8 fp=?"},  // after leave
      // Pushing without popping in a loop: the head and what follows lose rsp.
      {"so_push_loop", 0, "sp=0:-8 fp=?"},
      {"so_push_loop", 1, "sp=? fp=?"},
      {"so_push_loop", 4, "sp=? fp=?"},
      // Both paths leave rsp at the same place: known at the join.
      {"so_join", 6, "sp=0:-16 fp=?"},
      // Behind an indirect jump: the dominant state, not the entry state.
      {"so_indirect", 4, "sp=0:-32 fp=?"},
      {"so_indirect", 6, "sp=0:-8 fp=?"},
      // Realignment restarts the offsets at the AND.
      {"so_realign", 3, "sp=@2:0 fp=0:-16"},
      {"so_realign", 4, "sp=@2:-64 fp=0:-16"},
      {"so_realign", 8, "sp=0:-16 fp=0:-16"},
      {"so_realign", 9, "sp=0:-8 fp=?"},
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(qelt::format("{} #{}", c.function, c.insn));
    std::unique_ptr<func> f = analysed(*bin, c.function);
    ASSERT_NE(f, nullptr);
    part_offsets so = compute_stack_offsets(*bin->target, f.get(), nullptr);
    ASSERT_LT(c.insn, so.hot.insn_states.size());
    EXPECT_EQ(state_text(*f, so.hot.insn_states[c.insn]), c.expected);
  }
}

TEST(StackOffsets, DominantStates) {
  std::unique_ptr<binary> bin = load_fresh("sp_offsets.o");
  ASSERT_NE(bin, nullptr);
  struct dominant_case {
    const char* function;
    const char* sp;
    const char* fp;
  };
  const dominant_case cases[] = {
      {"so_frame", "?", "0:-16"},
      {"so_indirect", "0:-32", "?"},
      {"so_realign", "@2:-64", "?"},
  };
  for (const dominant_case& c : cases) {
    SCOPED_TRACE(c.function);
    std::unique_ptr<func> f = analysed(*bin, c.function);
    ASSERT_NE(f, nullptr);
    part_offsets so = compute_stack_offsets(*bin->target, f.get(), nullptr);
    EXPECT_EQ(offset_text(*f, so.dominant_sp), c.sp);
    EXPECT_EQ(offset_text(*f, so.dominant_fp), c.fp);
  }
}

// States computed into the lists of an earlier function are those of the
// new one alone, whichever function came before (one larger, one with a
// frame pointer or a realignment the new one lacks).
TEST(StackOffsets, ReusedListsHoldOnlyTheNewFunction) {
  std::unique_ptr<binary> bin = load_fresh("sp_offsets.o");
  ASSERT_NE(bin, nullptr);
  const char* names[] = {"so_frame", "so_push_loop", "so_join", "so_indirect", "so_realign"};
  part_offsets reused;
  for (const char* before : names) {
    for (const char* now : names) {
      SCOPED_TRACE(qelt::format("{} after {}", now, before));
      std::unique_ptr<func> b = analysed(*bin, before);
      std::unique_ptr<func> f = analysed(*bin, now);
      ASSERT_NE(b, nullptr);
      ASSERT_NE(f, nullptr);
      compute_stack_offsets(*bin->target, b.get(), f.get(), reused);
      compute_stack_offsets(*bin->target, f.get(), nullptr, reused);
      const part_offsets fresh = compute_stack_offsets(*bin->target, f.get(), nullptr);
      EXPECT_TRUE(reused.cold.insn_states.empty());
      EXPECT_TRUE(reused.cold.block_entry.empty());
      EXPECT_EQ(reused.hot.insn_states, fresh.hot.insn_states);
      EXPECT_EQ(reused.hot.block_entry, fresh.hot.block_entry);
      EXPECT_EQ(reused.hot.block_set, fresh.hot.block_set);
      EXPECT_EQ(reused.dominant_sp, fresh.dominant_sp);
      EXPECT_EQ(reused.dominant_fp, fresh.dominant_fp);
    }
  }
}

}  // namespace
}  // namespace qelt
