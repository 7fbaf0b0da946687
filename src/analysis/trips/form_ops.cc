#include "analysis/trips/form_ops.h"

#include <algorithm>
#include <numeric>

namespace qelt {

uint64_t width_mask(unsigned w) {
  return w == 0 || w >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w)) - 1;
}

opt_form pattern_form(uint64_t p, unsigned w) {
  if (w != 0 && w < 8) return const_form(int64_t(p & width_mask(w)));
  if (p == uint64_t{1} << 63) return std::nullopt;
  return const_form(int64_t(p));
}

namespace {

// The term whose input is latest in the input order; f must have terms.
const sym_term& dominant_term(std::span<const sym_input> inputs, const sym_form& f) {
  const sym_term* best = &f.terms.front();
  for (const sym_term& t : f.terms)
    if (input_later(inputs, t.input, best->input)) best = &t;
  return *best;
}

}  // namespace

bool any_per_iteration(std::span<const sym_input> inputs, const sym_form& f) {
  for (const sym_term& t : f.terms)
    if (t.input < inputs.size() && inputs[t.input].per_iteration) return true;
  return false;
}

static const rational zero{0, 1};

static bool is_residue(std::span<const sym_input> inputs, uint32_t id) {
  return id < inputs.size() && inputs[id].residue;
}

bool any_residue(std::span<const sym_input> inputs, const sym_form& f) {
  for (const sym_term& t : f.terms)
    if (is_residue(inputs, t.input)) return true;
  return false;
}

sym_form residues_as_ranges(std::span<const sym_input> inputs, const sym_form& f) {
  if (!any_residue(inputs, f)) return f;
  sym_form out;
  out.lo = f.lo;
  out.hi = f.hi;
  for (const sym_term& t : f.terms) {
    if (!is_residue(inputs, t.input)) {
      out.terms.push_back(t);
      continue;
    }
    // c·[lo, hi]: the ends swap for a negative c.
    const rational a = rational_mul(t.coef, rational{inputs[t.input].residue_lo, 1});
    const rational b = rational_mul(t.coef, rational{inputs[t.input].residue_hi, 1});
    out.lo = rational_add(out.lo, t.coef.num < 0 ? b : a);
    out.hi = rational_add(out.hi, t.coef.num < 0 ? a : b);
  }
  return out;
}

opt_form residues_as_ranges(std::span<const sym_input> inputs, const opt_form& f) {
  if (!f) return f;
  const sym_form r = residues_as_ranges(inputs, *f);
  if (is_overflow(r.lo) || is_overflow(r.hi)) return std::nullopt;
  return r;
}

static bool is_bounded(std::span<const sym_input> inputs, uint32_t id) {
  return id < inputs.size() && inputs[id].bound > 0;
}

bool any_bounded(std::span<const sym_input> inputs, const sym_form& f) {
  for (const sym_term& t : f.terms)
    if (is_bounded(inputs, t.input)) return true;
  return false;
}

opt_form bounded_as_ranges(std::span<const sym_input> inputs, const opt_form& f) {
  if (!f || !any_bounded(inputs, *f)) return f;
  sym_form out;
  out.lo = f->lo;
  out.hi = f->hi;
  for (const sym_term& t : f->terms) {
    if (!is_bounded(inputs, t.input)) {
      out.terms.push_back(t);
      continue;
    }
    // Positive, as every input is taken, and no larger than its type holds.
    const rational a = t.coef;
    const rational b = rational_mul(t.coef, rational{inputs[t.input].bound, 1});
    out.lo = rational_add(out.lo, rational_min(a, b));
    out.hi = rational_add(out.hi, rational_max_of(a, b));
  }
  if (is_overflow(out.lo) || is_overflow(out.hi)) return std::nullopt;
  return out;
}

bool within_range(std::span<const sym_input> inputs, const sym_form& x, int64_t top) {
  rational lo = x.lo, hi = x.hi;
  for (const sym_term& t : x.terms) {
    int64_t least = 0, most = 0;
    if (is_bounded(inputs, t.input)) {
      // Every input is taken positive.
      least = 1;
      most = inputs[t.input].bound;
    } else if (is_residue(inputs, t.input)) {
      least = inputs[t.input].residue_lo;
      most = inputs[t.input].residue_hi;
    } else {
      return false;
    }
    const rational a = rational_mul(t.coef, rational{least, 1});
    const rational b = rational_mul(t.coef, rational{most, 1});
    lo = rational_add(lo, rational_min(a, b));
    hi = rational_add(hi, rational_max_of(a, b));
    if (is_overflow(lo) || is_overflow(hi)) return false;
  }
  // The value is a whole number: within [lo, hi], it lies within their
  // ceiling and floor.
  return rational_ceil(lo) >= 0 && rational_floor(hi) <= top;
}

static std::optional<long double> positive_sup(const sym_form& x, unsigned w,
                                               std::span<const sym_input> inputs);

static bool all_below_2_32(std::span<const sym_input> inputs, const sym_form& x) {
  for (const sym_term& t : x.terms)
    if (t.input >= inputs.size() || !inputs[t.input].below_2_32) return false;
  return true;
}

static sym_form negated(const sym_form& x) {
  sym_form r = x;
  for (sym_term& t : r.terms) t.coef.num = -t.coef.num;
  r.lo = rational{-x.hi.num, x.hi.den};
  r.hi = rational{-x.lo.num, x.lo.den};
  return r;
}

static bool unordered(std::span<const sym_input> inputs, uint32_t id) {
  return id < inputs.size() && inputs[id].unordered;
}

std::optional<bool> terms_negative(std::span<const sym_input> inputs, const sym_form& given,
                                   order_log* log) {
  if (any_residue(inputs, given)) {
    const opt_form r = residues_as_ranges(inputs, opt_form(given));
    if (!r) return std::nullopt;
    if (!r->terms.empty()) return terms_negative(inputs, *r, log);
    // Residues alone: their range decides.
    if (rational_less(r->hi, zero)) return true;
    if (!rational_less(r->lo, zero)) return false;
    return std::nullopt;
  }
  const sym_form& x = given;
  if (x.terms.empty() || any_per_iteration(inputs, x)) return std::nullopt;
  bool pos = false, neg = false;
  for (const sym_term& t : x.terms) (t.coef.num < 0 ? neg : pos) = true;
  // Whatever decides from here on takes a view of the inputs' values.
  auto decided = [&](bool sign) {
    if (log) log->large = true;
    return sign;
  };
  // Inputs below 2^32 bound x: a constant beyond every value their terms
  // reach decides the sign against them.
  if (pos != neg) {
    const std::optional<long double> sup = positive_sup(pos ? x : negated(x), 8, inputs);
    if (sup && all_below_2_32(inputs, x) && *sup < 0) return decided(pos);
  }
  // Every input is positive: terms of one sign decide without any order.
  if (!pos || !neg) return decided(neg);
  const sym_term& d = dominant_term(inputs, x);
  const bool d_neg = d.coef.num < 0;
  for (const sym_term& t : x.terms)
    if ((t.coef.num < 0) != d_neg && (unordered(inputs, t.input) || unordered(inputs, d.input)))
      return std::nullopt;
  // The dominant input outweighs the inputs of the other sign together: in
  // lhs - rhs a positive dominant term is the larger side. The order is the
  // compiled comparison's: 2·n < m when m is set against twice n, and so
  // the multiple goes with it; s - out - 2·n > 0 is one order of the three,
  // which no pair of them says (s = out + 100 keeps both out < s and
  // 2·n < s). A pointer taken off the dominant pointer is written beside it.
  if (log) {
    input_order o;
    o.larger = d.input;
    o.larger_first = !d_neg;
    auto class_of = [&](uint32_t id) { return id < inputs.size() ? inputs[id].order_class : 0; };
    // The first term on the smaller side: one of another class than the
    // dominant input where there is one.
    std::optional<uint32_t> lead;
    for (const sym_term& t : x.terms)
      if ((t.coef.num < 0) != d_neg && (!lead || (class_of(*lead) == class_of(d.input) &&
                                                  class_of(t.input) != class_of(d.input))))
        lead = t.input;
    for (const sym_term& t : x.terms) {
      if ((t.coef.num < 0) == d_neg) continue;
      rational factor = make_rational(int128(t.coef.num) * d.coef.den, int128(t.coef.den) * d.coef.num);
      if (is_overflow(factor)) factor = rational{rational_max, 1};
      if (factor.num < 0) factor.num = -factor.num;
      if (t.input == *lead) {
        o.smaller = t.input;
        o.factor = factor;
        continue;
      }
      o.more.push_back({t.input, factor, class_of(t.input) == class_of(d.input) &&
                                             class_of(*lead) != class_of(d.input)});
    }
    note_order(log, o);
  }
  return decided(d_neg);
}

bool may_be_negative(std::span<const sym_input> inputs, const sym_form& given, order_log* log) {
  const opt_form r = residues_as_ranges(inputs, opt_form(given));
  if (!r) return true;
  const sym_form& x = *r;
  if (x.terms.empty()) return rational_less(x.lo, zero);
  return !any_per_iteration(inputs, x) && terms_negative(inputs, x, log) != false;
}

bool compare_forms(std::span<const sym_input> inputs, const sym_form& a, const sym_form& b,
                   order_log* log) {
  opt_form d = residues_as_ranges(inputs, subtract_forms(a, b));
  if (d && !d->terms.empty()) {
    if (const std::optional<bool> neg = terms_negative(inputs, *d, log)) return *neg;
  } else if (d) {
    if (rational_less(d->hi, zero)) return true;
    if (rational_less(zero, d->lo)) return false;
    if (rational_is_zero(d->lo) && rational_is_zero(d->hi)) return false;
  }
  if (!a.terms.empty() || !b.terms.empty()) return false;
  return rational_less(a.hi, b.hi);
}

std::optional<bool> form_sign(std::span<const sym_input> inputs, const opt_form& given,
                              order_log* log) {
  const opt_form x = residues_as_ranges(inputs, given);
  if (!x) return std::nullopt;
  if (!x->terms.empty()) return terms_negative(inputs, *x, log);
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
    // x | c = x + (c & ~x) for a small c >= 0: it adds at most c (the odd
    // start of a loop after a vector loop that leaves a multiple of 8).
    if (op == '|' && a && v < (uint64_t{1} << 31))
      return add_forms(a, interval_form(zero, rational{int64_t(v), 1}));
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

// The largest value a present x can take when each input is a positive
// signed value of width w (the walk's decisions take inputs that way), an
// input known below 2^32 no more than 2^32 - 1: absent unless every term is
// positive and x is not below 0. Whole-number margins only are asked of it,
// far above a long double's rounding.
static std::optional<long double> positive_sup(const sym_form& x, unsigned w,
                                               std::span<const sym_input> inputs) {
  if (x.terms.empty() && rational_less(x.lo, zero)) return std::nullopt;
  const unsigned bits = w == 0 || w >= 8 ? 64 : 8 * w;
  const long double input_max = (long double)((uint64_t{1} << (bits - 1)) - 1);
  const long double max_32 = std::min(input_max, (long double)0xffffffffu);
  long double sup = (long double)x.hi.num / (long double)x.hi.den;
  for (const sym_term& t : x.terms) {
    if (t.coef.num <= 0) return std::nullopt;
    const bool narrow = t.input < inputs.size() && inputs[t.input].below_2_32;
    sup += (long double)t.coef.num / (long double)t.coef.den * (narrow ? max_32 : input_max);
  }
  return sup;
}

// Whether a compiler's mask of the high bits of x (a 32-bit value over
// inputs) can only stand for its proof that x lies below `above`: x is a
// quotient (q >= 2, its common denominator) of one value of the operand's
// width whose signed arithmetic cannot overflow (3·n/4 from (n·3) >> 2, or
// (n + 15) >> 4), so at most (2^(8w-1) - 1)/q plus what the rounding of the
// division leaves. A mask that clears more than the top seven bits tells of
// the value rather than of its range, and keeps its constant.
static bool within_compiled_range(const sym_form& x, uint64_t above, unsigned w) {
  if (x.terms.empty() || w != 4 || above < (uint64_t{1} << 24)) return false;
  int64_t q = 1;
  for (const sym_term& t : x.terms) {
    if (t.coef.num <= 0 || t.coef.den <= 0 || t.coef.den > 4096) return false;
    q = std::lcm(q, t.coef.den);
    if (q > 4096) return false;
  }
  // A product alone (2·n) may have wrapped into the top bit the mask clears.
  if (q < 2) return false;
  const long double numerator_max = (long double)((uint64_t{1} << (8 * w - 1)) - 1);
  const long double extra = std::max<long double>(0, (long double)x.hi.num / (long double)x.hi.den - 1);
  return numerator_max / (long double)q + extra < (long double)above;
}

// Whether x AND m rounds x down to a multiple of g although m also clears
// high bits: m is one run of set bits from g up to a top bit below the
// operand's width, and x lies below that top bit (clang's n & 0x7ffffff8
// and (n >> 4) & 0x7ffffff of a positive 32-bit n).
static bool rounds_down(const opt_form& x, uint64_t m, uint64_t g, unsigned w) {
  if (!x || m == 0 || w == 0 || w >= 8) return false;
  const uint64_t above = m + g;  // the bit above the run when m is one run
  if ((above & (above - 1)) != 0 || above > (uint64_t{1} << (8 * w - 1))) return false;
  const std::optional<long double> sup = positive_sup(*x, w, {});
  if (sup && *sup < (long double)above) return true;
  return within_compiled_range(*x, above, w);
}

opt_form and_const_form(const opt_form& x, uint64_t m, unsigned w) {
  m &= width_mask(w);
  if (is_exact_integer(x)) return pattern_form(uint64_t(x->lo.num) & m, w);
  const uint64_t g = m & (~m + 1);
  const uint64_t top = w != 0 && w < 8 ? width_mask(w) : (uint64_t{1} << 48) - 1;
  const uint64_t need = (~g + 1) & top;
  const bool alignment = (m != 0 && need != 0 && (need & m) == need) || rounds_down(x, m, g, w);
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

// The high half of a product with a magic constant is a division: a
// compiler picks the constant so that floor(c·n) equals floor(n/q) for every
// dividend it can be given, so c·n may be written (p/q)·n, their difference
// being below 1/q, which one more unit of the constant range covers.
static void from_magic_multiply(sym_form& f) {
  for (sym_term& t : f.terms) {
    const std::optional<rational> simple = magic_fraction(t.coef);
    if (!simple) continue;
    const bool above = rational_less(*simple, t.coef);
    t.coef = *simple;
    if (above)
      f.hi = rational_add(f.hi, rational{1, 1});
    else
      f.lo = rational_sub(f.lo, rational{1, 1});
  }
}

opt_form shift_right_form(const opt_form& x, uint32_t k, bool arithmetic, unsigned w,
                          std::span<const sym_input> inputs) {
  if (k == 0) return x;
  // Shifting out every bit the value can have (the sign bit of a positive
  // value: gcc's n + (n >> 31) for a signed halving) leaves 0.
  if (x && !x->terms.empty() && k <= 63)
    if (const std::optional<long double> sup = positive_sup(*x, w, inputs);
        sup && *sup < (long double)(uint64_t{1} << k))
      return const_form(0);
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
  if (!x->terms.empty()) {
    opt_form r = add_forms(scale_form(x, 1, d), interval_form(make_rational(1 - d, d), zero));
    if (r && k >= 32) from_magic_multiply(*r);
    return r;
  }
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
