// One short note per instruction on its part in the function's stack
// traffic: spills, reloads, folded reloads, callee-saved saves and restores,
// invariant loads, zero idioms. The listing prints it, the JSON writes it as
// the instruction's role.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "binary/decode/func.h"

namespace qelt {

using note_map = absl::flat_hash_map<uint32_t, std::string>;

// Clears `notes`, fills it for `f` (instruction index -> note) and returns it.
// Notes that only an instruction's own flags give (zero idioms) are looked
// for among `insns` alone (ascending indices, those the caller shows), so
// that each of many small regions of a function costs its own size.
note_map& spill_notes(note_map& notes, const func& f, std::span<const uint32_t> insns);

// A parking register by its name; a stack slot as "[base±0xOFF]".
std::string slot_text(const reg_model& rm, const spill_slot& slot);

}  // namespace qelt
