// What the spill analysis found, as text, and whether its indices are sound.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binary/decode/func.h"
#include "binary/machine/reg_model.h"
#include "binary/decode/spill_slot.h"

namespace qelt::test {

// "[rsp+0x10] w=8 gpr high s=[1] r=[3] f=[]" or "zmm5 w=8 ..." for a slot
// (without class and confidence when `classified` is false).
std::string slot_summary(const reg_model& m, const spill_slot& s, bool classified = true);

// Every slot of `f` joined by "; " ("-" when none), then
// " | saves=[..] restores=[..] inv=[..]".
std::string spill_summary(const func& f);

// Whether every instruction index the spill analysis stored lies inside f.
bool indices_in_range(const func& f);

}  // namespace qelt::test
