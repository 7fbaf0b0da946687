// Conditions read from the symbolic flags: exactly when both operands are
// exact constants, otherwise for large inputs, except that a range of values
// set against inputs decides nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/trips/walk_state.h"

namespace qelt {

// x86 condition codes 0..15 (O NO B AE E NE BE A S NS P NP L GE LE G).
// Known true, known false, or absent when undecided. When `wide_zero` is
// given it is set to whether the answer rests only on taking a difference of
// inputs that cancelled to a range wider than 2 around 0 as non-zero; a loop
// exit decided that way must still be followed.
std::optional<bool> eval_condition(const walk_ctx& ctx, const flags_record& f, unsigned cc,
                                   bool* wide_zero = nullptr);

void set_flags(walk_state& s, flags_kind kind, opt_form lhs, opt_form rhs, uint8_t width);

// A carry test (B, AE, BE, A) of the flags of ADD r, -k reads as the test of
// CMP r, k that asks the same: the record becomes that compare and cc its
// code; true when it did. Any other record and code are left as they are.
bool carry_as_compare(flags_record& f, unsigned& cc);

}  // namespace qelt
