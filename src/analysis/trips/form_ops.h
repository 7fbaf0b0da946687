// Operations on linear forms that need the large-input view (every input
// positive, larger than any constant, and a later input larger than any
// multiple of an earlier one) or that model machine arithmetic: products by
// constants, bitwise operations, masks, right shifts and joins.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "analysis/trips/sym_form.h"
#include "analysis/trips/walk_ctx.h"

namespace qelt {

// All ones in the low 8*w bytes; all 64 bits for w >= 8 (and for w = 0).
uint64_t width_mask(unsigned w);

// The 64-bit pattern p read at width w: unsigned below 8 bytes, signed at 8;
// absent for -2^63, which a rational never holds.
opt_form pattern_form(uint64_t p, unsigned w);

// Whether a term of f is over a per-iteration input.
bool any_per_iteration(std::span<const sym_input> inputs, const sym_form& f);

// Whether a term of f is over a residue.
bool any_residue(std::span<const sym_input> inputs, const sym_form& f);

// f with every residue term c·r replaced by the range of c·[0, top]: how
// decisions read it.
sym_form residues_as_ranges(std::span<const sym_input> inputs, const sym_form& f);
opt_form residues_as_ranges(std::span<const sym_input> inputs, const opt_form& f);

// Whether a term of f is over a parameter of 1 or 2 bytes (a bounded input).
bool any_bounded(std::span<const sym_input> inputs, const sym_form& f);

// f with every term over a bounded input c·x replaced by the range of
// c·[1, bound]: how decisions read such parameters.
opt_form bounded_as_ranges(std::span<const sym_input> inputs, const opt_form& f);

// Whether x lies within [0, top] for every value of its inputs, each of
// which must be a bounded input (from 1 to its bound) or a residue (over
// its range): then x is also its own low bytes at any width that holds top.
bool within_range(std::span<const sym_input> inputs, const sym_form& x, int64_t top);

// Whether x (with terms) is negative for large inputs: by the sign its terms
// share, else by its dominant term when the order puts that input above
// every input of the other sign. Absent when a term is a per-iteration input
// or when an unordered input would decide. A sign that only the order of
// inputs decides notes, in `log`, each input of the other sign below the
// dominant one.
std::optional<bool> terms_negative(std::span<const sym_input> inputs, const sym_form& x,
                                   order_log* log = nullptr);

// Whether x may be below 0 for large inputs: a constant range reaching below
// 0, or a form of negative or undecided sign; a value of a loop's
// iterations is taken as it is (its count is left to the loop's records).
bool may_be_negative(std::span<const sym_input> inputs, const sym_form& x,
                     order_log* log = nullptr);

// a < b for large inputs; false when a >= b or undecided.
bool compare_forms(std::span<const sym_input> inputs, const sym_form& a, const sym_form& b,
                   order_log* log = nullptr);

// Whether x is negative for large inputs; absent when undecided.
std::optional<bool> form_sign(std::span<const sym_input> inputs, const opt_form& x,
                              order_log* log = nullptr);

opt_form mul_forms(const opt_form& a, const opt_form& b);

// op is '&', '|' or '^' (any other character counts as '^').
opt_form bitwise_forms(const opt_form& a, const opt_form& b, unsigned w, char op);

// x AND m, m the two's-complement pattern of the mask.
opt_form and_const_form(const opt_form& x, uint64_t m, unsigned w);

// Shifting a value out entirely gives 0; `inputs` tells which inputs stay
// below 2^32.
opt_form shift_right_form(const opt_form& x, uint32_t k, bool arithmetic, unsigned w,
                          std::span<const sym_input> inputs = {});

// A form that covers both a and b; absent unless their terms are equal.
opt_form join_forms(const opt_form& a, const opt_form& b);

}  // namespace qelt
