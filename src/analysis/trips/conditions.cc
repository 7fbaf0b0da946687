#include "analysis/trips/conditions.h"

#include <array>
#include <utility>

#include "analysis/trips/form_ops.h"

namespace qelt {
namespace {

using tri = std::optional<bool>;

tri tri_or(tri a, tri b) {
  if (a == true || b == true) return true;
  if (a == false && b == false) return false;
  return std::nullopt;
}

// One answer per condition pair O, B, E, BE, S, P, L, LE.
using pair_table = std::array<tri, 8>;

pair_table exact_pairs(const flags_record& f) {
  const uint64_t m = width_mask(f.width);
  const uint64_t sign = (m >> 1) + 1;
  uint64_t a = uint64_t(f.lhs->lo.num) & m;
  tri cf, of;
  if (f.kind == flags_kind::compare) {
    const uint64_t b = uint64_t(f.rhs->lo.num) & m;
    cf = a < b;
    const uint64_t r = (a - b) & m;
    of = ((a ^ b) & (a ^ r) & sign) != 0;
    a = r;
  } else if (f.kind == flags_kind::logic) {
    cf = false;
    of = false;
  } else {
    of = false;
  }
  const bool zf = a == 0;
  const bool sf = (a & sign) != 0;
  return {of, cf, zf, tri_or(cf, zf), sf, std::nullopt, sf != *of, tri_or(sf != *of, zf)};
}

struct sign_set {
  bool neg = false, zero = false, pos = false;
};

const rational zero_r{0, 1};

pair_table large_pairs(const walk_ctx& ctx, const flags_record& f, bool wide_rule) {
  const opt_form d = f.kind == flags_kind::compare ? subtract_forms(f.lhs, f.rhs) : f.lhs;
  sign_set signs, zero_test;
  if (!d) {
    signs = zero_test = {true, true, true};
  } else if (!d->terms.empty()) {
    const std::optional<bool> neg = terms_negative(ctx.inputs, *d, ctx.log);
    if (!neg)
      signs = {true, true, true};
    else if (*neg)
      signs.neg = true;
    else
      signs.pos = true;
    zero_test = signs;
  } else {
    signs.neg = rational_less(d->lo, zero_r);
    signs.pos = rational_less(zero_r, d->hi);
    signs.zero = !rational_less(zero_r, d->lo) && !rational_less(d->hi, zero_r);
    zero_test = signs;
    if (wide_rule && zero_test.zero &&
        rational_less(rational{2, 1}, rational_sub(d->hi, d->lo)))
      zero_test.zero = false;
  }
  tri zf;
  if (!zero_test.neg && !zero_test.pos)
    zf = true;
  else if (!zero_test.zero)
    zf = false;
  tri sf;
  if (signs.neg && !signs.zero && !signs.pos)
    sf = true;
  else if (!signs.neg)
    sf = false;
  const tri of = false;
  tri cf;
  if (f.kind == flags_kind::logic) {
    cf = false;
  } else if (f.kind == flags_kind::compare) {
    const tri p = form_sign(ctx.inputs, f.lhs, ctx.log);
    const tri q = form_sign(ctx.inputs, f.rhs, ctx.log);
    if (p && q) cf = *p != *q ? q : form_sign(ctx.inputs, d, ctx.log);
  }
  return {of, cf, zf, tri_or(cf, zf), sf, std::nullopt, sf, tri_or(sf, zf)};
}

// Below 8 bytes the machine sees only the low bits of the operands, and LLVM
// gives immediates sign-extended (CMP AL, 0x80 has -128): constants are
// compared as their unsigned patterns. Where a value may have its top bit
// set the signed conditions (and the overflow) are unknown; a constant
// outside the width's range leaves every condition unknown but the flags
// that a logical operation clears.
std::optional<pair_table> narrow_constant_pairs(const walk_ctx& ctx, flags_record f,
                                                bool wide_rule) {
  if (f.width == 0 || f.width >= 8) return std::nullopt;
  const bool two = f.kind == flags_kind::compare;
  if ((f.lhs && !f.lhs->terms.empty()) || (two && f.rhs && !f.rhs->terms.empty()))
    return std::nullopt;
  const uint64_t m = width_mask(f.width);
  const rational top{int64_t(m), 1}, half{int64_t(m >> 1), 1};
  bool in_range = true, below_sign = true;
  for (opt_form* x : {&f.lhs, two ? &f.rhs : nullptr}) {
    if (!x || !*x) continue;
    if (is_exact_integer(*x)) *x = pattern_form(uint64_t((*x)->lo.num), f.width);
    if (rational_less((*x)->lo, zero_r) || rational_less(top, (*x)->hi)) in_range = false;
    if (rational_less(half, (*x)->hi)) below_sign = false;
  }
  pair_table t{};
  if (f.kind == flags_kind::logic) t[1] = false;  // B
  if (f.kind != flags_kind::compare) t[0] = false;  // O
  if (!in_range) return t;
  t = large_pairs(ctx, f, wide_rule);
  if (!below_sign) {
    if (two) t[0] = std::nullopt;
    t[4] = t[6] = t[7] = std::nullopt;  // S, L, LE
  }
  return t;
}

// Whether the operands were forms over inputs whose difference cancelled:
// only then does a range wider than 2 around 0 stand for a non-zero value.
// Loaded bytes, residues and flag values come without terms and may be 0.
bool derived_from_inputs(const flags_record& f) {
  if (f.kind != flags_kind::compare) return false;
  return (f.lhs && !f.lhs->terms.empty()) || (f.rhs && !f.rhs->terms.empty());
}

// Whether a compare sets a value known only as a range of several values (a
// loaded byte or word, a sign-extended half) against a form over inputs.
// The large-input view would decide it by taking the input beyond the
// range, but the input may well lie within it: a sentinel or a character
// that a caller passes small (a[i] != sent for a short a[i]).
bool range_against_inputs(const flags_record& f) {
  if (f.kind != flags_kind::compare || !f.lhs || !f.rhs) return false;
  auto range = [](const sym_form& x) { return x.terms.empty() && !(x.lo == x.hi); };
  return (range(*f.lhs) && !f.rhs->terms.empty()) || (range(*f.rhs) && !f.lhs->terms.empty());
}

tri pick(const pair_table& t, unsigned cc) {
  const tri v = t[(cc / 2) & 7];
  if (!v) return std::nullopt;
  return (cc & 1) ? !*v : *v;
}

}  // namespace

bool carry_as_compare(flags_record& f, unsigned& cc) {
  if (f.kind != flags_kind::arith || f.carry_k <= 0 || !f.lhs) return false;
  if (cc / 2 != 1 && cc / 2 != 3) return false;
  // r + (2^w - k) carries exactly when r >= k: B of the add is AE of the
  // compare, and BE (carry or zero, r >= k either way) is AE too.
  const bool below = cc == 3 || cc == 7;
  opt_form r = add_forms(f.lhs, const_form(f.carry_k));
  if (!r) return false;
  f.lhs = std::move(r);
  f.rhs = const_form(f.carry_k);
  f.kind = flags_kind::compare;
  f.carry_k = 0;
  cc = below ? 2 : 3;
  return true;
}

std::optional<bool> eval_condition(const walk_ctx& ctx, const flags_record& given, unsigned cc,
                                   bool* wide_zero) {
  if (wide_zero) *wide_zero = false;
  flags_record converted;
  const flags_record* fp = &given;
  if (given.carry_k > 0 && (cc / 2 == 1 || cc / 2 == 3)) {
    converted = given;
    if (carry_as_compare(converted, cc)) fp = &converted;
  }
  // Residues are read as the ranges they stand for. A difference that
  // cancelled to a range around 0 counts as non-zero only where it is a
  // residue itself (n - (n & -8) is n's residue modulo 8, which the view
  // takes as non-zero); 4·r - 20 may well be 0.
  flags_record ranged;
  std::optional<bool> residue_wide;
  if ((fp->lhs && any_residue(ctx.inputs, *fp->lhs)) || (fp->rhs && any_residue(ctx.inputs, *fp->rhs))) {
    const opt_form d = fp->kind == flags_kind::compare ? subtract_forms(fp->lhs, fp->rhs) : fp->lhs;
    residue_wide = fp->kind == flags_kind::compare && d && d->terms.size() == 1 &&
                   any_residue(ctx.inputs, *d) && rational_is_zero(d->lo) &&
                   rational_is_zero(d->hi);
    ranged = *fp;
    ranged.lhs = residues_as_ranges(ctx.inputs, ranged.lhs);
    ranged.rhs = residues_as_ranges(ctx.inputs, ranged.rhs);
    fp = &ranged;
  }
  // A parameter of 1 or 2 bytes is read as the range of its type, positive
  // as every input is: no decision takes it as larger than the constants
  // it is compared with.
  flags_record bounded;
  if ((fp->lhs && any_bounded(ctx.inputs, *fp->lhs)) || (fp->rhs && any_bounded(ctx.inputs, *fp->rhs))) {
    bounded = *fp;
    bounded.lhs = bounded_as_ranges(ctx.inputs, bounded.lhs);
    bounded.rhs = bounded_as_ranges(ctx.inputs, bounded.rhs);
    fp = &bounded;
  }
  const flags_record& f = *fp;
  if (f.kind == flags_kind::none || cc > 15) return std::nullopt;
  if (is_exact_integer(f.lhs) && (f.kind != flags_kind::compare || is_exact_integer(f.rhs)))
    return pick(exact_pairs(f), cc);
  if (auto t = narrow_constant_pairs(ctx, f, false)) return pick(*t, cc);
  // Large-input arithmetic does not overflow, and nothing else is known.
  if (range_against_inputs(f)) return cc / 2 == 0 ? std::optional<bool>(cc == 1) : std::nullopt;
  const bool wide = residue_wide ? *residue_wide : derived_from_inputs(f);
  const tri r = pick(large_pairs(ctx, f, wide), cc);
  if (wide && wide_zero && r && pick(large_pairs(ctx, f, false), cc) != r) *wide_zero = true;
  return r;
}

void set_flags(walk_state& s, flags_kind kind, opt_form lhs, opt_form rhs, uint8_t width) {
  s.flags.kind = kind;
  s.flags.lhs = std::move(lhs);
  s.flags.rhs = std::move(rhs);
  s.flags.width = width;
  s.flags.carry_k = 0;
  s.flags.both.reset();
  s.flags.low_lhs.reset();
  s.flags.low_rhs.reset();
}

}  // namespace qelt
