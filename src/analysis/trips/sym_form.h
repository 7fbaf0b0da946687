// Linear forms over trip inputs: sums, differences and rational multiples.
// An absent optional is an unknown value and stays unknown through every
// operation here.
#pragma once

#include <optional>

#include "analysis/trips/rational.h"

namespace qelt {

using opt_form = std::optional<sym_form>;

// The exact constant [v, v].
inline sym_form const_form(int64_t v) {
  sym_form f;
  f.lo = f.hi = rational_int(v);
  return f;
}
// The constant interval [lo, hi].
sym_form interval_form(const rational& lo, const rational& hi);

// A present form without terms whose interval is one integer.
bool is_exact_integer(const opt_form& x);
inline bool is_exact_integer(const sym_form& x) {
  return x.terms.empty() && x.lo.num == x.hi.num && x.lo.den == 1 && x.hi.den == 1;
}

opt_form add_forms(const opt_form& a, const opt_form& b);
// The same sum made in a's storage.
opt_form add_forms(opt_form&& a, const opt_form& b);
opt_form subtract_forms(const opt_form& a, const opt_form& b);
// k * x with k = num/den (a valid rational).
opt_form scale_form(const opt_form& x, int64_t num, int64_t den);

}  // namespace qelt
