#include "analysis/trips/sym_form.h"

#include <algorithm>
#include <utility>

namespace qelt {

sym_form interval_form(const rational& lo, const rational& hi) {
  sym_form f;
  f.lo = lo;
  f.hi = hi;
  return f;
}

bool is_exact_integer(const opt_form& x) { return x && is_exact_integer(*x); }

static bool has_overflow(const sym_form& f) {
  if (is_overflow(f.lo) || is_overflow(f.hi)) return true;
  for (const sym_term& t : f.terms)
    if (is_overflow(t.coef)) return true;
  return false;
}

// Adds b into r, whose storage the sum takes over.
static opt_form add_into(sym_form& r, const sym_form& b) {
  for (const sym_term& t : b.terms) {
    auto it = std::lower_bound(r.terms.begin(), r.terms.end(), t.input,
                               [](const sym_term& x, uint32_t in) { return x.input < in; });
    if (it == r.terms.end() || it->input != t.input) {
      r.terms.insert(it, t);
      continue;
    }
    it->coef = rational_add(it->coef, t.coef);
    if (rational_is_zero(it->coef)) r.terms.erase(it);
  }
  r.lo = rational_add(r.lo, b.lo);
  r.hi = rational_add(r.hi, b.hi);
  if (has_overflow(r)) return std::nullopt;
  return std::move(r);
}

opt_form add_forms(const opt_form& a, const opt_form& b) {
  if (!a || !b) return std::nullopt;
  // The sum grows from the operand with more terms: fewer inserts.
  if (a->terms.size() < b->terms.size()) {
    sym_form r = *b;
    return add_into(r, *a);
  }
  sym_form r = *a;
  return add_into(r, *b);
}

opt_form add_forms(opt_form&& a, const opt_form& b) {
  if (!a || !b) return std::nullopt;
  return add_into(*a, *b);
}

opt_form scale_form(const opt_form& x, int64_t num, int64_t den) {
  if (!x) return std::nullopt;
  if (num == 0 && den == 1) return const_form(0);
  const rational k{num, den};
  sym_form r;
  r.lo = rational_mul(x->lo, k);
  r.hi = rational_mul(x->hi, k);
  if (num < 0) std::swap(r.lo, r.hi);
  r.terms.reserve(x->terms.size());
  for (const sym_term& t : x->terms) r.terms.push_back({t.input, rational_mul(t.coef, k)});
  if (has_overflow(r)) return std::nullopt;
  return r;
}

opt_form subtract_forms(const opt_form& a, const opt_form& b) {
  if (!a || !b) return std::nullopt;
  // a + (-b), made in -b's storage: the sum of two forms is the same
  // whichever of them it starts from.
  return add_forms(scale_form(b, -1, 1), a);
}

}  // namespace qelt
