#include "analysis/trips/loop_count.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "analysis/trips/apply_insn.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/rational.h"
#include "binary/decode/func.h"
#include "binary/machine/target.h"
#include "llvm/MC/MCInstrInfo.h"

namespace qelt {

namespace {

// Constant parts of a count wider than this are no rounding of the count:
// they come from a value known only within a wide range (a residue of a
// large mask), which inputs need not exceed.
constexpr int64_t wide_constant = 4096;

bool wide(const sym_form& f) {
  return rational_less(rational{wide_constant, 1}, rational_sub(f.hi, f.lo));
}

// Whether a value that loop l tests or starts from was lost in the body of
// an enclosing loop (or of a loop in it whose own count varies so), by an
// operation on a value that loop changes on every iteration: it then
// changes from one iteration of that loop to the next.
bool lost_in_enclosing_iterations(const walk_ctx& ctx, uint32_t l, uint32_t origin) {
  if (!(origin & origin_varies) || !ctx.func || l >= ctx.func->loops.size()) return false;
  const func& f = *ctx.func;
  const uint32_t at = (origin & ~(origin_varies | origin_join)) - 1;
  if (at >= f.insns.size()) return false;
  auto encloses = [&](uint32_t a) {
    for (std::optional<uint32_t> p = f.loops[l].parent; p; p = f.loops[*p].parent)
      if (*p == a) return true;
    return false;
  };
  bool inside = false;
  for (uint32_t k = 0; k < f.loops.size(); ++k) {
    if (!std::binary_search(f.loops[k].insns.begin(), f.loops[k].insns.end(), at)) continue;
    const bool varied = ctx.trips && k < ctx.trips->loops.size() &&
                        ctx.trips->loops[k].why == varies_in_enclosing_loop;
    if (!encloses(k) && !varied) return false;
    inside = true;
  }
  return inside;
}

// Why a loop's exits have no count when no more specific reason was raised:
// what made the tested value unknown.
std::string stopped_reason(const walk_ctx& ctx, uint32_t l, const exit_stop& stop) {
  if (lost_in_enclosing_iterations(ctx, l, stop.origin)) return varies_in_enclosing_loop;
  const bool joined = (stop.origin & origin_varies) && (stop.origin & origin_join);
  const uint32_t origin = joined ? 0 : stop.origin & ~origin_varies;
  if (stop.partial && origin == 0) return partial_register_reason;
  if (origin == 0 || !ctx.func || origin > ctx.func->insns.size())
    return stop.invariant ? invariant_exit_reason : unknown_reason[reason_loaded_data];
  const insn& in = ctx.func->insns[origin - 1];
  if (in.has(insn_flag::call)) return call_result_reason;
  if (in.has(insn_flag::load)) return unknown_reason[reason_loaded_data];
  const llvm::MCInstrInfo& mii = *ctx.target->mii;
  const unsigned opcode = in.inst.getOpcode();
  if (opcode >= mii.getNumOpcodes()) return unknown_reason[reason_loaded_data];
  std::string stem(opcode_stem(std::string_view(mii.getName(opcode))));
  if (stem.empty()) return unknown_reason[reason_loaded_data];
  for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
  return operation_reason_prefix + stem;
}

}  // namespace

opt_form var_value(const loop_variable& v, const walk_state& s) {
  if (v.is_register) return v.unit < s.regs.size() ? s.regs[v.unit] : std::nullopt;
  if (const std::optional<uint32_t> c = s.cells.find(*v.address, v.width)) return s.cells[*c].value;
  return std::nullopt;
}

step_map loop_steps(std::span<const loop_variable> vars, const walk_state& back) {
  step_map steps;
  for (const loop_variable& p : vars) {
    const opt_form x = var_value(p, back);
    if (x && x->terms.size() == 1 && x->terms[0].input == p.input &&
        x->terms[0].coef == rational{1, 1})
      steps[p.input] = loop_step{x->lo, x->hi, p.entry, p.entry_origin};
  }
  return steps;
}

bool surely_below(const walk_ctx& ctx, const sym_form& a, const sym_form& b, bool or_equal) {
  const opt_form d = subtract_forms(a, b);
  if (!d) return false;
  if (d->terms.empty())
    return or_equal ? !rational_less(rational{0, 1}, d->hi) : rational_less(d->hi, rational{0, 1});
  return terms_negative(ctx.inputs, *d, ctx.log) == true;
}

bool mentions_loop(const walk_ctx& ctx, const sym_form& f, uint32_t l) {
  for (const sym_term& t : f.terms)
    if (t.input < ctx.inputs.size() && ctx.inputs[t.input].per_iteration &&
        ctx.inputs[t.input].loop == l)
      return true;
  return false;
}

count_choice choose_count(const walk_ctx& ctx, std::span<const std::optional<exit_trip>> trips) {
  count_choice c;
  for (size_t i = 0; i < trips.size(); ++i)
    if (trips[i] && (!c.most || compare_forms(ctx.inputs, trips[i]->most, trips[*c.most]->most, ctx.log)))
      c.most = i;
  c.least = c.most;
  for (size_t i = 0; i < trips.size(); ++i)
    if (trips[i] && compare_forms(ctx.inputs, trips[i]->least, trips[*c.least]->least, ctx.log))
      c.least = i;
  // The least count is the least over the exits: when the chosen one is not
  // surely at most every other, only a constant below all of them is safe.
  if (c.least)
    for (size_t i = 0; i < trips.size(); ++i)
      if (trips[i] && i != *c.least &&
          !surely_below(ctx, trips[*c.least]->least, trips[i]->least, true)) {
        c.least_bound = const_form(1);
        break;
      }
  c.early = std::any_of(trips.begin(), trips.end(), [](const auto& t) { return !t; });
  return c;
}

bool count_varies(const walk_ctx& ctx, std::span<const std::optional<exit_trip>> trips,
                  const count_choice& c) {
  return c.most && (any_per_iteration(ctx.inputs, trips[*c.least]->least) ||
                    any_per_iteration(ctx.inputs, trips[*c.most]->most));
}

namespace {

loop_trip unknown_trip(std::string why) {
  loop_trip t;
  t.kind = trip_kind::unknown;
  t.least = const_form(0);
  t.most = const_form(0);
  t.why = std::move(why);
  return t;
}

}  // namespace

namespace {

// Whether f's constant part spans more than a count's rounding does (a
// quotient's remainder and an exit one run later).
bool spans_more_than_rounding(const sym_form& f) {
  return rational_less(rational{2, 1}, rational_sub(f.hi, f.lo));
}

}  // namespace

loop_trip counted_trip(const sym_form& least, const sym_form& most, bool early,
                       const std::optional<sym_form>& least_bound, std::span<const sym_input> inputs) {
  // A count over parameters of 1 or 2 bytes is asked of each of their
  // values, not of large ones alone: a constant part that spans more than
  // rounding does (n less a start somewhere in 0..255) may be as large as
  // the parameter, so the count is the range its type gives.
  if ((any_bounded(inputs, most) && spans_more_than_rounding(most)) ||
      (any_bounded(inputs, least) && spans_more_than_rounding(least))) {
    const opt_form hi = bounded_as_ranges(inputs, most);
    // Runs are whole.
    const int128 top = hi ? rational_floor(hi->hi) : 0;
    if (hi && hi->terms.empty() && top <= int128(rational_max))
      return counted_trip(const_form(1), interval_form(rational{1, 1}, rational{std::max<int64_t>(1, int64_t(top)), 1}),
                          early, std::nullopt, {});
  }
  if (!most.terms.empty() && wide(most) && rational_less(rational{wide_constant, 1}, most.hi)) {
    // n plus anything up to 2^31 is no upper bound inputs would exceed.
    return unknown_trip(unknown_reason[reason_unknown_start]);
  }
  loop_trip rec;
  rec.most = most;
  rec.kind = rec.most.terms.empty() ? trip_kind::bounded : trip_kind::scaling;
  rec.early_exit = early;
  // With an exit that has no count the loop may leave after its first
  // run, so only 1 is a safe lower bound; so is it when the least count's
  // constant part spans more than rounding does.
  if (rec.early_exit || (!least.terms.empty() && wide(least)))
    rec.least = const_form(1);
  else
    rec.least = least_bound ? *least_bound : least;
  return rec;
}

loop_trip loop_record(const walk_ctx& ctx, const loop_walk_end& end,
                      std::span<const std::optional<exit_trip>> trips, const count_choice& c) {
  if (!end.back_edge) {
    loop_trip rec;
    rec.kind = trip_kind::bounded;
    rec.least = const_form(1);
    rec.most = const_form(1);
    return rec;
  }
  if (!c.most) {
    if (!end.exits) return unknown_trip(no_exit_reason);
    if (end.reason == reason_loaded_data) return unknown_trip(stopped_reason(ctx, end.loop, end.stop));
    if (end.reason == reason_unknown_start && lost_in_enclosing_iterations(ctx, end.loop, end.stop.start_origin))
      return unknown_trip(varies_in_enclosing_loop);
    return unknown_trip(unknown_reason[std::min<unsigned>(end.reason, std::size(unknown_reason) - 1)]);
  }
  // The enclosing loop may still find the count the same on each of its
  // iterations once its own steps are known.
  if (count_varies(ctx, trips, c)) return unknown_trip(varies_in_enclosing_loop);
  return counted_trip(trips[*c.least]->least, trips[*c.most]->most, c.early, c.least_bound, ctx.inputs);
}

namespace {

// Variables that step by exact constants move in lockstep: after n runs u
// is u0 + s_u·n and the tested t is t0 + s_t·n, so u leaves at
// u0 + (s_u/s_t)·(left - t0) wherever the exit leaves t, however loosely
// the count bounds n (p leaves at e minus what the exit leaves of e - p).
// Where the count's view shares the same terms the two ranges meet;
// otherwise the narrower range is kept.
void carry_along_tested(var_map& values, const step_map& steps, const exit_value& left) {
  const auto tested = steps.find(left.input);
  if (tested == steps.end() || !tested->second.entry) return;
  const loop_step& ts = tested->second;
  if (!(ts.step_lo == ts.step_hi) || rational_is_zero(ts.step_lo)) return;
  const opt_form moved = subtract_forms(left.value, ts.entry);
  if (!moved) return;
  for (const auto& [u, st] : steps) {
    if (u == left.input || !st.entry || !(st.step_lo == st.step_hi) || rational_is_zero(st.step_lo)) continue;
    const rational k = make_rational(int128(st.step_lo.num) * ts.step_lo.den, int128(st.step_lo.den) * ts.step_lo.num);
    if (is_overflow(k)) continue;
    const opt_form rel = add_forms(st.entry, scale_form(moved, k.num, k.den));
    if (!rel) continue;
    opt_form& v = values[u];
    if (v && v->terms == rel->terms) {
      const rational lo = rational_less(v->lo, rel->lo) ? rel->lo : v->lo;
      const rational hi = rational_less(rel->hi, v->hi) ? rel->hi : v->hi;
      if (rational_less(hi, lo)) continue;
      v->lo = lo;
      v->hi = hi;
      continue;
    }
    const rational wide_rel = rational_sub(rel->hi, rel->lo);
    const rational wide_v = v ? rational_sub(v->hi, v->lo) : rational_overflow;
    if (!v || (!is_overflow(wide_rel) && !is_overflow(wide_v) && rational_less(wide_rel, wide_v))) v = rel;
  }
}

}  // namespace

var_map exit_values(std::span<const loop_variable> vars, bool back_edge,
                    const std::optional<exit_trip>& t, const step_map& steps) {
  var_map values;
  if (!back_edge) {
    for (const loop_variable& p : vars) values[p.input] = p.entry;
  } else if (t && !steps.empty()) {
    // The runs lie between the exit's least and most where these differ in
    // their constants at most (a remainder of 1 to 3 runs).
    const sym_form& least = t->runs ? t->runs->first : t->least;
    const sym_form& most = t->runs ? t->runs->second : t->most;
    const opt_form runs_before = add_forms(join_forms(least, most), const_form(-1));
    for (const auto& [u, st] : steps)
      if (runs_before && st.step_lo == st.step_hi)
        values[u] = add_forms(st.entry, scale_form(runs_before, st.step_lo.num, st.step_lo.den));
  }
  // The tested variable lies where its exit left it, exact count or not;
  // the count's rounding may say less ([15, 31] where the exit says [16, 31]).
  if (back_edge && t && t->leaves) {
    opt_form& v = values[t->leaves->input];
    const sym_form& left = t->leaves->value;
    if (v && v->terms == left.terms) {
      if (rational_less(v->lo, left.lo)) v->lo = left.lo;
      if (rational_less(left.hi, v->hi)) v->hi = left.hi;
      if (rational_less(v->hi, v->lo)) v = left;
    } else {
      v = left;
    }
    carry_along_tested(values, steps, *t->leaves);
  }
  return values;
}

walk_state exit_state(const walk_ctx& ctx, uint32_t l, walk_state out, const var_map& values,
                      std::span<const input_order> decided, bool decided_large) {
  auto substitute = [&](opt_form& x) {
    if (x && mentions_loop(ctx, *x, l)) x = substitute_loop_vars(ctx, x, l, values);
  };
  out.regs.for_each_flagged([&](size_t i) { substitute(out.regs.edit(i)); });
  out.flags = flags_record{};
  out.flags_origin = 0;
  out.flags_from = 0;
  // Values after the loop follow the count its decisions chose.
  merge_orders(out.value_orders, decided);
  out.value_large = out.value_large || decided_large;
  out.cells.for_each_valued([&](uint32_t k) {
    if (mentions_loop(ctx, *out.cells[k].value, l))
      out.cells.set_value(k, substitute_loop_vars(ctx, out.cells[k].value, l, values));
  });
  return out;
}

}  // namespace qelt
