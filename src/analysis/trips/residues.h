// Residues: values the walk knows only within a small range but names, so
// that they cancel. n & 7 and n & -8 share the residue r of n modulo 8 and
// add up to n again; a vector loop's count and its remainder's then leave
// the counter where the source code's loop would. Decisions read a residue
// as its range (form_ops: residues_as_ranges); a residue is a per-iteration
// input of no loop, so that it never becomes a trip input of a record.
#pragma once

#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "analysis/trips/walk_ctx.h"

namespace qelt {

// The loop of an input that varies with no loop's iterations: a residue.
inline constexpr uint32_t no_loop = ~uint32_t{0};

// What the branches on one path told of a residue: there, `of` modulo
// `modulus` is `by` (a residue of a narrower range, or a constant) rather
// than the residue that every path names for it. A value masked after the
// branch (n & 31 once test al, 0x18 found bits 3 and 4 clear) then takes
// what the branch left.
struct residue_fact {
  sym_form of;
  uint64_t modulus = 0;
  sym_form by;
  friend bool operator==(const residue_fact&, const residue_fact&) = default;
};

// x modulo g (g a power of two, 2 to 2^20): a constant, or the residue of
// x with what g divides left out (as `facts`, those of the path, name it);
// absent where x is no value whose residues the walk names (see
// residue_split).
opt_form residue_modulo(walk_ctx& ctx, const opt_form& x, uint64_t g,
                        std::span<const residue_fact> facts = {});

// Whether x is a value whose residues the walk names and which is its own
// key modulo g: no term that g divides, a constant within [0, g). On a path
// where x lies below g, x is its residue modulo g.
bool own_residue_key(const walk_ctx& ctx, const opt_form& x, uint64_t g);

// A residue known to lie in [lo, hi]: one that stands for another on a path
// that a branch on it narrowed.
uint32_t residue_within(walk_ctx& ctx, int64_t lo, int64_t hi);

// x & mask at width w, for a mask that keeps the low bits below a power of
// two g (its residue modulo g) or clears them (x minus that residue);
// absent for any other mask or operand.
opt_form residue_split(walk_ctx& ctx, const opt_form& x, const opt_form& mask, unsigned w,
                       std::span<const residue_fact> facts = {});

// x >> c as x minus its residue modulo 2^c, over 2^c; absent for an
// operand without residues or a count out of range.
opt_form shift_residue_split(walk_ctx& ctx, const opt_form& x, unsigned c,
                             std::span<const residue_fact> facts = {});

// The residue parts already joined where two paths meet, each with the
// residue that stands for it, so that registers which shared a residue on
// both paths share the join's.
struct residue_joins {
  std::vector<std::tuple<sym_form, sym_form, uint32_t>> made;
};

// join_forms, and where a and b differ in residues alone (n minus a residue
// modulo 32, or modulo 4), their common part plus a residue of the hull of
// both ranges.
opt_form join_with_residues(walk_ctx& ctx, const opt_form& a, const opt_form& b, residue_joins& joins);

}  // namespace qelt
