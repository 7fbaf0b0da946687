// A function's parameters with their type classes and entry registers, for
// naming the register inputs of the trip analysis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelt {

struct func;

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

// The parameters of `f` in declaration order: from DWARF when the binary has a
// subprogram entry for it, else from its demangled signature; then integer and
// pointer parameters without a known register get the ABI's next argument
// register. Never fails; empty means nothing is known. Safe on any thread: the
// DWARF part holds dwarf_mutex().
std::vector<param> function_params(const func& f);

// The register pass alone: gives integer and pointer parameters of `params`
// without a register the next of `int_params` (the ABI's integer argument
// registers as units); under `win64` a floating parameter also takes a position.
void assign_arg_registers(std::vector<param>& params, const std::vector<int16_t>& int_params,
                          bool win64);

}  // namespace qelt
