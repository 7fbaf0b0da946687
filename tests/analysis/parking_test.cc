// Values parked in registers of another class.
#include <gtest/gtest.h>

#include "analysis/parking.h"
#include "binary/machine/target.h"
#include "support/loaded.h"
#include "support/spill_text.h"

namespace qelt {
namespace {

using test::analysed;
using test::load_fresh;
using test::slot_summary;
using test::spill_summary;

struct parking_case {
  const char* function;
  const char* parked;      // what the parking analysis finds
  const char* classified;  // what the spill analysis makes of it
};

std::string parked_summary(const func& f) {
  std::string out;
  for (const spill_slot& s : find_parking(f, *f.binary->target)) {
    if (!out.empty()) out += "; ";
    out += slot_summary(f.binary->target->regs, s, false);
  }
  return out.empty() ? "-" : out;
}

TEST(Parking, Patterns) {
  std::unique_ptr<binary> bin = load_fresh("sp_parking.o");
  ASSERT_NE(bin, nullptr);
  const std::string n = " | saves=[] restores=[] inv=[]";
  const parking_case cases[] = {
      {"pk_basic", "zmm5 w=8 s=[0] r=[2]", "zmm5 w=8 gpr high s=[0] r=[2] f=[]"},
      // Any other reader of the parked copy rejects the parking.
      {"pk_arith", "-", "-"},
      // An overwrite ends the tracking without a restore.
      {"pk_overwrite", "-", "-"},
      // A register copy carries the parked value along.
      {"pk_copy", "zmm5 w=8 s=[0] r=[2]", "zmm5 w=8 gpr medium s=[0] r=[2] f=[]"},
      {"pk_call", "-", "-"},
      // Restored in the next iteration, found through the loop's back edge.
      {"pk_loop", "zmm5 w=8 s=[0,3] r=[1]", "zmm5 w=8 gpr medium s=[0,3] r=[1] f=[]"},
      // 4 bytes first, then 8 bytes: the widest value counts.
      {"pk_widen", "zmm0 w=8 s=[0,2] r=[1,3]", "zmm0 w=8 gpr medium s=[0,2] r=[1,3] f=[]"},
      // A vector value parked in a general-purpose register.
      {"pk_gpr", "rcx w=8 s=[0] r=[2]", "rcx w=8 vec high s=[0] r=[2] f=[]"},
      // Storing the parked copy to the stack does not read it otherwise.
      {"pk_stack", "zmm5 w=8 s=[1] r=[4]", "zmm5 w=8 gpr high s=[1] r=[4] f=[]"},
      {"pk_mask", "k3 w=8 s=[0] r=[2]", "k3 w=8 gpr high s=[0] r=[2] f=[]"},
      // Inside a loop: not a callee-saved save. The restored rbx carries the
      // vector value back into xmm5 on the next iteration, so rbx counts as
      // parking it in turn.
      {"pk_in_loop", "rbx w=8 s=[4] r=[1]; zmm5 w=8 s=[1] r=[4]",
       "rbx w=8 vec medium s=[4] r=[1] f=[]; zmm5 w=8 gpr high s=[1] r=[4] f=[]"},
  };
  for (const parking_case& c : cases) {
    SCOPED_TRACE(c.function);
    std::unique_ptr<func> f = analysed(*bin, c.function);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(parked_summary(*f), c.parked);
    EXPECT_EQ(spill_summary(*f), c.classified + n);
    // The moves into and out of a parking register lose their lowering class.
    for (const spill_slot& s : f->spill_slots) {
      for (uint32_t i : s.stores) EXPECT_EQ(f->insns[i].lowering, lowering_class::none) << i;
      for (uint32_t i : s.reloads) EXPECT_EQ(f->insns[i].lowering, lowering_class::none) << i;
    }
  }
}

// rbx kept in a vector register from entry to the return is a callee-saved
// save and restore, not a spill.
TEST(Parking, CalleeSavedRegisterInVectorRegister) {
  std::unique_ptr<binary> bin = load_fresh("sp_parking.o");
  ASSERT_NE(bin, nullptr);
  std::unique_ptr<func> f = analysed(*bin, "pk_callee");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(parked_summary(*f), "zmm5 w=8 s=[0] r=[3]");
  EXPECT_EQ(spill_summary(*f), "- | saves=[0] restores=[3] inv=[]");
}

}  // namespace
}  // namespace qelt
