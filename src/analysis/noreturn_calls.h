// Calls to functions that the binary's DWARF marks as never returning
// (DW_AT_noreturn): they end their block as the calls to the known names do
// (binary/decode/noreturn.h), which decoding, below the DWARF services,
// cannot see.
#pragma once

#include "binary/decode/func.h"

namespace qelt {

// Sets the noreturn flag of every direct call of `f` whose target is a
// subprogram that the DWARF marks noreturn: one that starts at the target,
// or, through a PLT stub, the function of the stub's name (defined in the
// binary, or declared noreturn in its DWARF). Nothing without DWARF.
void mark_dwarf_noreturn_calls(func& f);

}  // namespace qelt
