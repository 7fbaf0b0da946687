#include "report/spill_notes.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "support/loaded.h"

namespace qelt {
namespace {

TEST(SpillNotes, SlotTexts) {
  const binary& bin = *test::load_fixture("rs_counts.o");
  const reg_model& rm = bin.target->regs;
  struct slot_case {
    const char* base;
    int64_t offset;
    const char* park;
    std::string want;
  };
  const slot_case cases[] = {
      {"rsp", -24, nullptr, "[rsp-0x18]"},
      {"rbp", 16, nullptr, "[rbp+0x10]"},
      {"rsp", 0, nullptr, "[rsp+0x0]"},
      {"rsp", INT64_MIN, nullptr, "[rsp-0x8000000000000000]"},
      {nullptr, 0, "zmm7", "zmm7"},
  };
  for (const slot_case& c : cases) {
    spill_slot s;
    if (c.base) s.base = rm.find_unit(c.base);
    s.offset = c.offset;
    if (c.park) s.park = rm.find_unit(c.park);
    EXPECT_EQ(slot_text(rm, s), c.want);
  }
}

// Later steps see the notes of earlier ones: callee-saved notes override
// spill notes, folded entries turn an earlier note into an update, invariant
// loads and zero idioms never override.
TEST(SpillNotes, PrecedenceOfTheSteps) {
  const binary& bin = *test::load_fixture("rs_counts.o");
  std::unique_ptr<func> f = test::analysed(bin, "rs_fp");
  ASSERT_TRUE(f);
  note_map notes;
  const reg_model& rm = bin.target->regs;
  f->spill_slots.clear();
  f->callee_saved_saves.clear();
  f->callee_saved_restores.clear();
  f->invariant_loads.clear();
  for (insn& in : f->insns) in.flags &= ~insn_flag::zero_idiom;
  std::vector<uint32_t> every(f->insns.size());
  std::iota(every.begin(), every.end(), 0u);
  EXPECT_TRUE(spill_notes(notes, *f, every).empty());

  spill_slot a;
  a.base = rm.find_unit("rsp");
  a.offset = -24;
  a.stores = {3, 6};
  a.folded = {6, 7};
  a.reloads = {5};
  spill_slot b;
  b.park = rm.find_unit("zmm3");
  b.reloads = {3};
  f->spill_slots = {a, b};
  f->callee_saved_saves = {6};
  f->invariant_loads = {7, 8};
  f->insns[8].flags |= insn_flag::zero_idiom;
  f->insns[12].flags |= insn_flag::zero_idiom;

  spill_notes(notes, *f, every);
  EXPECT_EQ(notes.at(3).text(), "reload zmm3");  // the later slot wins
  EXPECT_EQ(notes.at(5).text(), "reload [rsp-0x18]");
  EXPECT_EQ(notes.at(6).text(), "callee-saved save");
  EXPECT_EQ(notes.at(7).text(), "folded reload [rsp-0x18]");
  EXPECT_EQ(notes.at(8).text(), "invariant load in loop");
  EXPECT_EQ(notes.at(12).text(), "zero idiom");
  EXPECT_EQ(notes.size(), 6u);

  // Zero idioms are looked for only among the instructions shown.
  const std::vector<uint32_t> shown = {3, 8, 9};
  spill_notes(notes, *f, shown);
  EXPECT_EQ(notes.count(12), 0u);
  EXPECT_EQ(notes.size(), 5u);

  f->callee_saved_saves.clear();
  spill_notes(notes, *f, every);
  EXPECT_EQ(notes.at(6).text(), "spill update [rsp-0x18]");
}

}  // namespace
}  // namespace qelt
