// What a branch tells of the register it compared: along an edge of a
// conditional jump that follows a compare of a register holding a constant
// range with a constant, that register keeps only the values for which the
// edge is taken (rcx in [0, 15], then cmp rcx, 4; jb skip: rcx in [4, 15]
// where the jump falls through).
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/trips/walk_state.h"

namespace qelt {

// Narrows, in s (the state at the end of block `from`), the register
// compared by the instruction that last wrote s's flags (a CMP, or a TEST
// of a register with itself, against 0) to the orderings `when` of its
// compare (as exit_orderings gives them). Nothing changes unless that
// compare is in block `from` and nothing after it there writes the
// register, the register held a constant range (or a residue, read as its
// range) whose every value reads alike at the compare's width, signed and
// unsigned, and the other operand is an exact constant of that kind. A
// register that holds a residue plus a constant narrows the residue in
// every form of s: to the constant when one value is left, else to a
// narrowed residue. Through an unsigned jump (unsigned_test), a register
// holding a parameter of 1 or 2 bytes, whose values the compare's width
// holds, reads as that parameter's range and takes the narrowed range
// where the edge leaves it below its largest value. A TEST of a register
// with a mask of contiguous bits (test al, 0x18) narrows, on an edge for
// a zero or a non-zero result, the register's residue below the mask's
// top bit; s keeps that as a fact of the path, so that the residue taken
// again later (and eax, 31) is the narrowed one. The accumulator forms
// (cmp al, 8 as 3C 08) count as compares of their implicit register.
void narrow_to_branch(walk_ctx& ctx, walk_state& s, std::optional<uint8_t> when, uint32_t from,
                      bool unsigned_test);
// Whether narrow_to_branch may change s (false: it surely leaves s as it
// is); asks without changing s or ctx.
bool branch_narrows(walk_ctx& ctx, const walk_state& s, std::optional<uint8_t> when, uint32_t from,
                    bool unsigned_test);

}  // namespace qelt
