// Calls to functions that never return, beyond the names decoding knows
// (binary/decode/noreturn.h): those the binary's DWARF marks as never
// returning (DW_AT_noreturn), which decoding, below the DWARF services,
// cannot see, and functions of the binary itself none of whose paths
// returns. They end their block as the calls to the known names do.
#pragma once

#include <cstdint>

#include "binary/decode/func.h"

namespace qelt {

struct analysis_caches;

// Sets the noreturn flag of every direct call of `f` whose target is a
// subprogram that the DWARF marks noreturn: one that starts at the target,
// or, through a PLT stub, the function of the stub's name (defined in the
// binary, or declared noreturn in its DWARF). Nothing without DWARF.
// `caches` are those of `f`'s binary.
void mark_dwarf_noreturn_calls(const analysis_caches& caches, func& f);

// Code of the binary entered at `address` of `section` never returns to its
// caller: no path from there reaches a return, a jump that leaves the code
// for code that may return, or the end of the code, each path ending in a
// trap, a call that never returns or a loop without exit. The code is the
// function symbol that starts there (through a PLT stub, the one of the
// stub's name), or, where none does and the address lies in no function, the
// code its entry reaches up to the next function. False where that is not
// known: an indirect jump, undecodable bytes, a cycle of such code, calls
// followed more than a few levels deep. The binary is the one of `caches`,
// which keeps the results; safe on many threads at once.
bool never_returns(const analysis_caches& caches, uint32_t section, uint64_t address);

// Sets the noreturn flag of every direct call of `f` to code of its own
// binary that never_returns.
void mark_local_noreturn_calls(const analysis_caches& caches, func& f);

}  // namespace qelt
