// Spill and reload roles of a function: the stack slots that hold values the
// register allocator could not keep in registers, the registers that park
// values of another class, the saves and restores of callee-saved registers,
// and the loads that stay the same on every loop iteration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "binary/decode/spill_slot.h"
#include "binary/decode/func.h"
#include "binary/dwarf/stack_vars.h"

namespace qelt {

struct binary;
struct symbol;
struct dwarf_reader;
struct target;

// Fills f.spill_slots, callee_saved_saves, callee_saved_restores and
// invariant_loads, and clears the lowering class of the moves into and out
// of parking registers. Needs f's blocks, loops, liveness and frame facts.
// A function f and one named f.cold are read as the hot and the cold part of
// one function: accesses of both decide what a slot is, but only f's own
// instructions are recorded. Runs on any thread; only the DWARF lookup of
// stack variables takes the process-wide lock, and only when the function
// takes the address of a stack location. `dw` is the DWARF reader of f's
// binary.
void classify_spills(const dwarf_reader& dw, func& f, const target& t);

// Frame variables of a function, for the escaped-address test.
using frame_vars_lookup = std::function<std::optional<frame_vars>(const func&)>;

// The same with the parts given: `other` is f's other part (decoded, with its
// blocks; null when there is none) and `vars` answers for the hot part.
void classify_spills(func& f, const target& t, const func* other, const frame_vars_lookup& vars);

// The symbol of f's other part: for a name containing ".cold", the symbol of
// the name before it; otherwise the symbol of the name followed by ".cold"
// (in an executable, only a function that f branches into). Null when none.
const symbol* find_other_part(const func& f);

// Instructions inside a loop that load from a RIP-relative address without
// storing, ascending.
std::vector<uint32_t> invariant_loads(const func& f);

}  // namespace qelt
