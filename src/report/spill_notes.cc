/*
 * Builds the notes from the function's slot, callee-saved and invariant-load lists, in passes
 * whose order decides which note an instruction found in several of them keeps.
 */
#include "report/spill_notes.h"

#include "binary/object/binary.h"
#include "core/fmt.h"

namespace qelt {

std::string slot_text(const reg_model& rm, const spill_slot& slot) {
  if (slot.park >= 0) return std::string(rm.unit_name(slot.park));
  // {fmt} writes the sign before the 0x prefix: -24 gives -0x18.
  return qelt::format("[{}{:+#x}]", rm.unit_name(slot.base), slot.offset);
}

note_map& spill_notes(note_map& notes, const func& f, std::span<const uint32_t> insns) {
  notes.clear();
  const reg_model& rm = regs_of_func(f);
  for (const spill_slot& slot : f.spill_slots) {
    const std::string text = slot_text(rm, slot);
    for (uint32_t i : slot.stores) notes[i] = {"spill ", text};
    for (uint32_t i : slot.reloads) notes[i] = {"reload ", text};
    for (uint32_t i : slot.folded) {
      // An index already noted, say 7 from this slot's stores, is not fresh, so its note becomes
      // "spill update" rather than "folded reload".
      auto [it, fresh] = notes.try_emplace(i);
      it->second = {fresh ? "folded reload " : "spill update ", text};
    }
  }
  // Assignment replaces a slot note at the same index; the later try_emplace passes only fill
  // indices that still have none.
  for (uint32_t i : f.callee_saved_saves) notes[i] = {"callee-saved save", {}};
  for (uint32_t i : f.callee_saved_restores) notes[i] = {"callee-saved restore", {}};
  for (uint32_t i : f.invariant_loads) notes.try_emplace(i, spill_note{"invariant load in loop", {}});
  for (uint32_t i : insns)
    if (i < f.insns.size() && f.insns[i].has(insn_flag::zero_idiom))
      notes.try_emplace(i, spill_note{"zero idiom", {}});
  return notes;
}

}  // namespace qelt
