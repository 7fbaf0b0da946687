#pragma once
// One value that a compiled function keeps outside its registers: a stack
// slot, or a register of another class that parks a value.

#include <cstdint>
#include <vector>

#include "binary/machine/target.h"

namespace qelt {

struct spill_slot {
  // Stack slot: displacement of the memory operand of its first access
  // (lowest instruction index). 0 for a parking register.
  int64_t offset = 0;
  // Stack slot: base register unit of that first access (rsp or rbp).
  // -1 for a parking register.
  int16_t base = -1;
  // Parking register: its unit (normally a vector register). -1 for a stack slot.
  int16_t park = -1;
  // Bytes of the slot (0 when unknown).
  uint8_t width = 0;
  // Class of the register whose value is kept here.
  reg_class cls{};
  // 1 "high", 0 "medium".
  uint8_t confidence = 0;
  // Instruction indices into the function's insns, ascending.
  std::vector<uint32_t> stores;   // write the slot
  std::vector<uint32_t> reloads;  // plain moves of the slot into a register
  std::vector<uint32_t> folded;   // read the slot as an operand of another operation
};

}  // namespace qelt
