// One short note per instruction on its part in the function's stack
// traffic: spills, reloads, folded reloads, callee-saved saves and restores,
// invariant loads, zero idioms. The listing prints it, the JSON writes it as
// the instruction's role.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "binary/decode/func.h"

namespace qelt {

// A note as a fixed lead ("spill ", "callee-saved save") and, for a stack
// slot's note, the slot's text: the note is lead + slot. The slot's text is
// short enough to be kept in place, so that a note costs no allocation.
struct spill_note {
  std::string_view lead;  // one of the static leads
  std::string slot;       // empty for a note about no slot

  std::string text() const { return std::string(lead) + slot; }
};

using note_map = absl::flat_hash_map<uint32_t, spill_note>;

// Clears `notes`, fills it for `f` (instruction index -> note) and returns it.
// Notes that only an instruction's own flags give (zero idioms) are looked
// for among `insns` alone (ascending indices, those the caller shows), so
// that each of many small regions of a function costs its own size.
note_map& spill_notes(note_map& notes, const func& f, std::span<const uint32_t> insns);

// A parking register by its name; a stack slot as "[base±0xOFF]".
std::string slot_text(const reg_model& rm, const spill_slot& slot);

}  // namespace qelt
