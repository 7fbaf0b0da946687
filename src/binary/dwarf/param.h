// One parameter of a function: its name, type class and the register that
// holds it at entry, as the DWARF entries and the demangled signatures give
// them.
#pragma once

#include <cstdint>
#include <string>

namespace qelt {

// Type class of a parameter.
enum class param_class : uint8_t {
  integer = 0,       // integers of at most 8 bytes, characters, booleans, enumerations
  wide_integer = 1,  // integers wider than 8 bytes
  pointer = 2,       // pointers, references, pointers to members, this
  floating = 3,      // floating, complex and decimal floating types, SIMD vectors
  other = 4,         // aggregates by value, arrays, functions, unknown types
};

struct param {
  std::string name;                       // from DWARF; "this" from a _ZNK name; else empty
  param_class type_class = param_class::other;
  int16_t reg = -1;                       // gpr unit holding it at entry; -1 unknown
  // Of an integer: its size in bytes and whether it is signed, where the
  // DWARF type gives them (0: unknown).
  uint8_t width = 0;
  bool is_signed = false;
  // A value narrower than 4 bytes arrives widened to 32 bits: the code was
  // built by a compiler that relies on its callers doing so (clang). The
  // System V ABI leaves the bits above the value unspecified, and gcc's
  // callers may leave them so; only the value's own bytes are known then.
  bool widened_to_32 = false;
};

}  // namespace qelt
