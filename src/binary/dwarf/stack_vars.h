// Stack-resident parameters and variables of a function, from its DWARF.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qelt {

struct dwarf_reader;
struct func;

// One stack-resident parameter or variable.
struct stack_var {
  int64_t offset = 0;  // of its first byte from the frame base register (or the CFA)
  uint64_t size = 0;   // bytes, from its DWARF type
};

// The DWARF frame of a function.
struct frame_vars {
  int16_t base = -1;             // unit of sp or fp; -1 for the canonical frame address
  std::vector<stack_var> vars;   // parameters and variables, in walk order
};

// Frame base and stack variables of `f`; none without DWARF, without a
// subprogram entry, or with a frame base other than the CFA, sp or fp (plus a
// constant). Safe to call from any thread: it holds dwarf_mutex() for its
// whole run, including the first creation of the
// binary's DWARF context; it returns at once, without the mutex, for a binary
// already known to have no DWARF.
std::optional<frame_vars> stack_variables(const dwarf_reader& dw, const func& f);

}  // namespace qelt
