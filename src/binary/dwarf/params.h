// A function's parameters with their type classes and entry registers, for
// naming the register inputs of the trip analysis.
#pragma once

#include <cstdint>
#include <vector>

#include "binary/dwarf/param.h"

namespace qelt {

struct dwarf_reader;
struct func;

// The parameters of `f` in declaration order: from DWARF when the binary has a
// subprogram entry for it, else from its demangled signature; then integer and
// pointer parameters without a known register get the ABI's next argument
// register. Never fails; empty means nothing is known. Safe on any thread: the
// DWARF part holds dwarf_mutex().
std::vector<param> function_params(const dwarf_reader& dw, const func& f);

// The register pass alone: gives integer and pointer parameters of `params`
// without a register the next of `int_params` (the ABI's integer argument
// registers as units); under `win64` a floating parameter also takes a position.
void assign_arg_registers(std::vector<param>& params, const std::vector<int16_t>& int_params,
                          bool win64);

}  // namespace qelt
