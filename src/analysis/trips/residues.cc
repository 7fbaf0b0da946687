#include "analysis/trips/residues.h"

#include <utility>

#include "analysis/trips/form_ops.h"
#include "analysis/trips/rational.h"

namespace qelt {

namespace {

// The largest modulus of a residue the walk names.
constexpr uint64_t largest_modulus = uint64_t{1} << 20;

uint32_t new_residue(walk_ctx& ctx, int64_t lo, int64_t hi) {
  sym_input in;
  in.order_class = 2;
  in.loop = no_loop;
  in.per_iteration = true;
  in.residue = true;
  in.residue_lo = lo;
  in.residue_hi = hi;
  return add_input(ctx, std::move(in));
}

// Whether x is a value whose residues the walk names: a form with terms and
// an exact whole constant, over values that no loop's iteration changes,
// not a frame address.
bool has_residues(const walk_ctx& ctx, const opt_form& x) {
  if (!x || x->terms.empty() || !(x->lo == x->hi) || x->lo.den != 1) return false;
  for (const sym_term& t : x->terms)
    if (t.input >= ctx.inputs.size() || t.input == ctx.rsp_input || t.input == ctx.align_input ||
        (ctx.inputs[t.input].per_iteration && !ctx.inputs[t.input].residue))
      return false;
  return true;
}

// The residue of x (a form with terms and an exact constant) modulo g, made
// on first use.
uint32_t residue_input(walk_ctx& ctx, const sym_form& x, uint64_t g) {
  for (const walk_ctx::residue& r : ctx.residues)
    if (r.modulus == g && r.of == x) return r.input;
  const uint32_t id = new_residue(ctx, 0, int64_t(g - 1));
  ctx.residues.push_back({x, g, id});
  return id;
}

// x modulo g (x a value with residues, g a power of two): a constant, or
// the residue of x with what g divides left out (x - 4 and x have one
// residue modulo 4, and so have 16·y + x and x); what the path's facts say
// of it where they say anything.
sym_form residue_of(walk_ctx& ctx, const sym_form& x, uint64_t g, std::span<const residue_fact> facts) {
  sym_form key;
  const int128 c = x.lo.num % int128(g);
  key.lo = key.hi = rational{int64_t(c < 0 ? c + int128(g) : c), 1};
  for (const sym_term& t : x.terms)
    if (!(t.coef.den == 1 && t.coef.num % int64_t(g) == 0)) key.terms.push_back(t);
  if (key.terms.empty()) return key;
  for (const residue_fact& f : facts)
    if (f.modulus == g && f.of == key) return f.by;
  return *input_value(residue_input(ctx, key, g));
}

}  // namespace

opt_form residue_modulo(walk_ctx& ctx, const opt_form& x, uint64_t g, std::span<const residue_fact> facts) {
  if (g < 2 || (g & (g - 1)) != 0 || g > largest_modulus || !has_residues(ctx, x)) return std::nullopt;
  return residue_of(ctx, *x, g, facts);
}

bool own_residue_key(const walk_ctx& ctx, const opt_form& x, uint64_t g) {
  if (g < 2 || (g & (g - 1)) != 0 || g > largest_modulus || !has_residues(ctx, x)) return false;
  if (x->lo.num < 0 || uint64_t(x->lo.num) >= g) return false;
  for (const sym_term& t : x->terms)
    if (t.coef.den == 1 && t.coef.num % int64_t(g) == 0) return false;
  return true;
}

uint32_t residue_within(walk_ctx& ctx, int64_t lo, int64_t hi) { return new_residue(ctx, lo, hi); }

opt_form residue_split(walk_ctx& ctx, const opt_form& x, const opt_form& mask, unsigned w,
                       std::span<const residue_fact> facts) {
  if (!has_residues(ctx, x) || !is_exact_integer(mask)) return std::nullopt;
  const uint64_t m = uint64_t(mask->lo.num) & width_mask(w);
  // A whole number already within [0, g - 1] is its own residue, and rounds
  // down to 0.
  auto below = [&](uint64_t g) {
    const opt_form r = residues_as_ranges(ctx.inputs, x);
    return r && r->terms.empty() && rational_ceil(r->lo) >= 0 && rational_floor(r->hi) < int128(g);
  };
  if (m != 0 && (m & (m + 1)) == 0 && m < largest_modulus)
    return below(m + 1) ? x : residue_of(ctx, *x, m + 1, facts);
  const uint64_t g = m & (~m + 1);
  if (g < 2 || g > largest_modulus) return std::nullopt;
  if (below(g)) return const_form(0);
  // The mask rounds x down as and_const_form finds it does.
  const opt_form rounded = and_const_form(x, m, w);
  if (!rounded || !(rounded->terms == x->terms) || !(rounded->hi == x->hi) ||
      !(rounded->lo == rational_add(x->lo, rational{1 - int64_t(g), 1})))
    return std::nullopt;
  return subtract_forms(x, residue_of(ctx, *x, g, facts));
}

opt_form shift_residue_split(walk_ctx& ctx, const opt_form& x, unsigned c,
                             std::span<const residue_fact> facts) {
  if (c < 1 || (uint64_t{1} << c) > largest_modulus || !has_residues(ctx, x)) return std::nullopt;
  const int64_t d = int64_t{1} << c;
  return scale_form(subtract_forms(x, residue_of(ctx, *x, uint64_t(d), facts)), 1, d);
}

opt_form join_with_residues(walk_ctx& ctx, const opt_form& a, const opt_form& b, residue_joins& joins) {
  opt_form j = join_forms(a, b);
  if (j || !a || !b || (!any_residue(ctx.inputs, *a) && !any_residue(ctx.inputs, *b))) return j;
  // Each side: its terms over other inputs, which must agree, and its part
  // over residues with its constant.
  sym_form common, ra, rb;
  for (const auto& [x, part] : {std::pair(&*a, &ra), std::pair(&*b, &rb)}) {
    sym_form other;
    part->lo = x->lo;
    part->hi = x->hi;
    for (const sym_term& t : x->terms)
      (t.input < ctx.inputs.size() && ctx.inputs[t.input].residue ? part->terms : other.terms).push_back(t);
    if (x == &*a)
      common = std::move(other);
    else if (!(common.terms == other.terms))
      return std::nullopt;
  }
  for (const auto& [x, y, id] : joins.made)
    if (x == ra && y == rb) return add_forms(common, input_value(id));
  const sym_form wa = residues_as_ranges(ctx.inputs, ra), wb = residues_as_ranges(ctx.inputs, rb);
  // A residue's range times a large coefficient may not fit: the join is
  // then unknown, not a fraction over zero.
  if (is_overflow(wa.lo) || is_overflow(wa.hi) || is_overflow(wb.lo) || is_overflow(wb.hi))
    return std::nullopt;
  const int128 lo = std::min(rational_floor(wa.lo), rational_floor(wb.lo));
  const int128 hi = std::max(rational_ceil(wa.hi), rational_ceil(wb.hi));
  if (lo < -int128(rational_max) || hi > int128(rational_max)) return std::nullopt;
  const uint32_t id = new_residue(ctx, int64_t(lo), int64_t(hi));
  joins.made.emplace_back(std::move(ra), std::move(rb), id);
  return add_forms(common, input_value(id));
}

}  // namespace qelt
