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
};

}  // namespace qelt
