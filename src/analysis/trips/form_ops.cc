#include "analysis/trips/form_ops.h"

namespace qelt {

uint64_t width_mask(unsigned w) {
  return w == 0 || w >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w)) - 1;
}

opt_form pattern_form(uint64_t p, unsigned w) {
  if (w != 0 && w < 8) return const_form(int64_t(p & width_mask(w)));
  if (p == uint64_t{1} << 63) return std::nullopt;
  return const_form(int64_t(p));
}

const sym_term& dominant_term(std::span<const sym_input> inputs, const sym_form& f) {
  const sym_term* best = &f.terms.front();
  for (const sym_term& t : f.terms)
    if (input_later(inputs, t.input, best->input)) best = &t;
  return *best;
}

static bool any_per_iteration(std::span<const sym_input> inputs, const sym_form& f) {
  for (const sym_term& t : f.terms)
    if (t.input < inputs.size() && inputs[t.input].per_iteration) return true;
  return false;
}

static const rational zero{0, 1};

bool compare_forms(std::span<const sym_input> inputs, const sym_form& a, const sym_form& b) {
  opt_form d = subtract_forms(a, b);
  if (d && !d->terms.empty()) {
    if (!any_per_iteration(inputs, *d)) return dominant_term(inputs, *d).coef.num < 0;
  } else if (d) {
    if (rational_less(d->hi, zero)) return true;
    if (rational_less(zero, d->lo)) return false;
    if (rational_is_zero(d->lo) && rational_is_zero(d->hi)) return false;
  }
  if (!a.terms.empty() || !b.terms.empty()) return false;
  return rational_less(a.hi, b.hi);
}

std::optional<bool> form_sign(std::span<const sym_input> inputs, const opt_form& x) {
  if (!x) return std::nullopt;
  if (!x->terms.empty()) {
    if (any_per_iteration(inputs, *x)) return std::nullopt;
    return dominant_term(inputs, *x).coef.num < 0;
  }
  if (rational_less(x->hi, zero)) return true;
  if (!rational_less(x->lo, zero)) return false;
  return std::nullopt;
}

opt_form mul_forms(const opt_form& a, const opt_form& b) {
  if (is_exact_integer(a)) return scale_form(b, a->lo.num, 1);
  if (is_exact_integer(b)) return scale_form(a, b->lo.num, 1);
  return std::nullopt;
}

opt_form bitwise_forms(const opt_form& a, const opt_form& b, unsigned w, char op) {
  if (is_exact_integer(b)) {
    const uint64_t v = uint64_t(b->lo.num);
    if (op == '&') return and_const_form(a, v, w);
    if (is_exact_integer(a)) {
      const uint64_t u = uint64_t(a->lo.num);
      return pattern_form(op == '|' ? (u | v) : (u ^ v), w);
    }
    if (v == 0) return a;
    return std::nullopt;
  }
  if (op == '&') {
    if (is_exact_integer(a)) return and_const_form(b, uint64_t(a->lo.num), w);
    return std::nullopt;
  }
  if (is_exact_integer(a) && a->lo.num == 0) return b;
  return std::nullopt;
}

// floor(a / d) for d >= 1, exact in 128 bits.
static int128 floor_div(const rational& a, int64_t d) {
  const int128 den = int128(a.den) * d;
  int128 q = int128(a.num) / den;
  if (int128(a.num) < q * den) --q;
  return q;
}

static bool fits(int128 v) { return v >= -int128(rational_max) && v <= int128(rational_max); }

// [floor(lo/d)*f, floor(hi/d)*f], absent when an end does not fit.
static opt_form floor_interval(const rational& lo, const rational& hi, int64_t d, int64_t f) {
  const int128 l = floor_div(lo, d) * f;
  const int128 h = floor_div(hi, d) * f;
  if (!fits(l) || !fits(h)) return std::nullopt;
  return interval_form(rational{int64_t(l), 1}, rational{int64_t(h), 1});
}

opt_form and_const_form(const opt_form& x, uint64_t m, unsigned w) {
  m &= width_mask(w);
  if (is_exact_integer(x)) return pattern_form(uint64_t(x->lo.num) & m, w);
  const uint64_t g = m & (~m + 1);
  const uint64_t top = w != 0 && w < 8 ? width_mask(w) : (uint64_t{1} << 48) - 1;
  const uint64_t need = (~g + 1) & top;
  const bool alignment = m != 0 && need != 0 && (need & m) == need;
  if (x && alignment) {
    if (!x->terms.empty()) {
      // g is at most 2^47 here, so 1 - g fits.
      return add_forms(x, interval_form(rational{1 - int64_t(g), 1}, rational{0, 1}));
    }
    if (rational_less(x->lo, zero)) return std::nullopt;
    // g = 2^63 (top bit only) makes no alignment within the low 48 bits or
    // any narrower width, so g fits a rational here.
    return floor_interval(x->lo, x->hi, int64_t(g), int64_t(g));
  }
  if ((w == 0 || w >= 8) && m >= (uint64_t{1} << 62)) return std::nullopt;
  if (x && x->terms.empty() && !rational_less(x->lo, zero)) {
    const int128 h = rational_floor(x->hi);
    const int64_t hi = h < int128(m) ? int64_t(h) : int64_t(m);
    return interval_form(zero, rational{hi, 1});
  }
  return interval_form(zero, rational{int64_t(m), 1});
}

opt_form shift_right_form(const opt_form& x, uint32_t k, bool arithmetic, unsigned w) {
  if (k == 0) return x;
  if (k >= 62 || !x) return std::nullopt;
  if (is_exact_integer(x)) {
    const uint64_t mask = width_mask(w);
    uint64_t v = uint64_t(x->lo.num) & mask;
    if (arithmetic) {
      const unsigned bits = w != 0 && w < 8 ? 8 * w : 64;
      // Sign-extend from bit bits-1, then shift as a signed number.
      const int64_t s = bits == 64 ? int64_t(v) : int64_t(v << (64 - bits)) >> (64 - bits);
      v = uint64_t(s >> k);
    } else {
      v >>= k;
    }
    return pattern_form(v & mask, w);
  }
  const int64_t d = int64_t{1} << k;
  if (!x->terms.empty())
    return add_forms(scale_form(x, 1, d), interval_form(make_rational(1 - d, d), zero));
  if (!arithmetic && rational_less(x->lo, zero)) return std::nullopt;
  return floor_interval(x->lo, x->hi, d, 1);
}

opt_form join_forms(const opt_form& a, const opt_form& b) {
  if (!a || !b || a->terms.size() != b->terms.size()) return std::nullopt;
  for (size_t i = 0; i < a->terms.size(); ++i)
    if (!(a->terms[i] == b->terms[i])) return std::nullopt;
  sym_form r = *a;
  if (rational_less(b->lo, a->lo)) r.lo = b->lo;
  if (rational_less(a->hi, b->hi)) r.hi = b->hi;
  return r;
}

}  // namespace qelt
