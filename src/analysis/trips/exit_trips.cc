#include "analysis/trips/exit_trips.h"

#include <algorithm>

#include "analysis/trips/apply_insn.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/residues.h"
#include "binary/decode/func.h"
#include "binary/machine/reg_model.h"
#include "binary/machine/target.h"
#include "llvm/MC/MCInstrInfo.h"

namespace qelt {

namespace {

const rational zero{0, 1};

bool loop_var(const walk_ctx& ctx, uint32_t input, uint32_t l) {
  return input < ctx.inputs.size() && ctx.inputs[input].per_iteration &&
         ctx.inputs[input].loop == l;
}

// The ordering of d0 at the first test; 0 when undecided, `unordered` when
// only an order between inputs of unknown types would decide it.
constexpr uint8_t unordered = 8;

uint8_t first_ordering(const walk_ctx& ctx, const sym_form& d0) {
  if (d0.terms.empty()) {
    if (rational_less(d0.hi, zero)) return ordering::less;
    if (rational_is_zero(d0.lo) && rational_is_zero(d0.hi)) return ordering::equal;
    if (rational_less(zero, d0.lo)) return ordering::greater;
    return 0;
  }
  if (any_per_iteration(ctx.inputs, d0)) return 0;
  const std::optional<bool> neg = terms_negative(ctx.inputs, d0, ctx.log);
  if (!neg) return unordered;
  return *neg ? ordering::less : ordering::greater;
}

// Whether the flags come from a byte or word operation (index + 1: the
// instruction that wrote them) on a general register that loop l writes.
bool tests_part_of_loop_register(const walk_ctx& ctx, const flags_record& fl, uint32_t from,
                                 uint32_t l) {
  const func& f = *ctx.func;
  const reg_model& rm = *ctx.reg_model;
  if (fl.width > 2 || from == 0 || from > f.insns.size() || l >= f.loops.size()) return false;
  const insn& in = f.insns[from - 1];
  // A byte read from memory is loaded data, whatever its address; so is a
  // register that a load in the loop writes (movzx ecx, byte ptr [..];
  // test cl, cl).
  if (in.has_memory || in.has(insn_flag::load)) return false;
  bool written = false;
  for (unsigned u : in.uses) {
    if (u >= rm.unit_count() || u == rm.sp || rm.unit_classes[u] != reg_class::gpr) continue;
    for (uint32_t i : f.loops[l].insns) {
      if (i >= f.insns.size() || !f.insns[i].defs.test(u)) continue;
      if (f.insns[i].has(insn_flag::load)) return false;
      written = true;
    }
  }
  return written;
}

// The one block of loop l that goes back to its head; absent when several do.
std::optional<uint32_t> sole_latch(const func& f, uint32_t l) {
  const loop& L = f.loops[l];
  std::optional<uint32_t> latch;
  for (uint32_t b : L.blocks)
    if (std::find(f.blocks[b].succs.begin(), f.blocks[b].succs.end(), L.head) != f.blocks[b].succs.end()) {
      if (latch) return std::nullopt;
      latch = b;
    }
  return latch;
}

// Whether block b runs on every iteration of loop l: its head, or its only
// block that goes back to the head.
bool runs_every_iteration(const func& f, uint32_t l, uint32_t b) {
  return b == f.loops[l].head || sole_latch(f, l) == b;
}

// The runs of a body whose tested value, a whole number, starts at x and
// moves by the whole step s until the exit fires at d <= c (s < 0) or
// d >= c (s > 0). Exact where trip_count_form rounds for forms with terms.
int128 runs_to_fire(int128 x, int128 s, int128 c) {
  if (s < 0) return x <= c ? 1 : 1 + (x - c + (-s) - 1) / (-s);
  return x >= c ? 1 : 1 + (c - x + s - 1) / s;
}

// What an exit that fires when the tested value d (of runs that change it by
// [smin, smax], first tested at d0) lies in `when` leaves of the one
// variable of loop l that d names: d lies in `when`, and one step before
// it did not (or the exit fired at its first test).
std::optional<exit_value> tested_exit_value(const walk_ctx& ctx, uint32_t l, const sym_form& d,
                                            const sym_form& d0, uint8_t when, bool up,
                                            const rational& smin, const rational& smax) {
  using namespace ordering;
  const sym_term* var = nullptr;
  for (const sym_term& t : d.terms)
    if (loop_var(ctx, t.input, l)) {
      if (var) return std::nullopt;
      var = &t;
    }
  if (!var || smin.den != 1 || smax.den != 1) return std::nullopt;
  int128 lo = 0, hi = 0;
  if (when != equal) {
    if (!up) {
      if (!(when & less) || (when & greater)) return std::nullopt;
      hi = (when & equal) ? 0 : -1;
      lo = hi + 1 + smin.num;
      if (d0.terms.empty()) lo = std::min(lo, rational_floor(d0.lo));
    } else {
      if (!(when & greater) || (when & less)) return std::nullopt;
      lo = (when & equal) ? 0 : 1;
      hi = lo - 1 + smax.num;
      if (d0.terms.empty()) hi = std::max(hi, rational_ceil(d0.hi));
    }
  }
  if (lo < -int128(rational_max) || hi > int128(rational_max)) return std::nullopt;
  // d = c·u + rest, so u = (d - rest)/c.
  sym_form rest = d;
  rest.terms.erase(rest.terms.begin() + (var - d.terms.begin()));
  const rational c = var->coef;
  opt_form u = subtract_forms(interval_form(rational{int64_t(lo), 1}, rational{int64_t(hi), 1}), rest);
  u = scale_form(u, c.num < 0 ? -c.den : c.den, c.num < 0 ? -c.num : c.num);
  if (!u) return std::nullopt;
  return exit_value{var->input, std::move(*u)};
}

// The register an INC, DEC, or ADD or SUB of an odd constant steps (0 for
// any other instruction): its low byte or word then moves by an odd amount.
unsigned odd_step_register(const walk_ctx& ctx, const insn& in) {
  const llvm::MCInstrInfo& mii = *ctx.target->mii;
  const unsigned opcode = in.inst.getOpcode();
  if (in.has_memory || in.inst.getNumOperands() < 1 || opcode >= mii.getNumOpcodes()) return 0;
  // add al, 1 in its accumulator encoding names AL only implicitly.
  unsigned reg = 0;
  if (in.inst.getOperand(0).isReg())
    reg = in.inst.getOperand(0).getReg();
  else if (!mii.get(opcode).implicit_uses().empty())
    reg = unsigned(mii.get(opcode).implicit_uses()[0]);
  const std::string_view stem = opcode_stem(std::string_view(mii.getName(opcode)));
  bool odd = stem == "INC" || stem == "DEC";
  if (stem == "ADD" || stem == "SUB") {
    const llvm::MCOperand& last = in.inst.getOperand(in.inst.getNumOperands() - 1);
    odd = last.isImm() && (last.getImm() & 1) != 0;
  }
  return odd ? reg : 0;
}

// Whether instruction i of the function lies in the block b.
bool in_block(const func& f, uint32_t b, uint32_t i) { return i >= f.blocks[b].first && i <= f.blocks[b].last; }

// A byte or word counter that steps by an odd constant comes back to 0
// within 2^(8w) steps, whatever it starts at: an exit on a zero result of
// that step (gcc's add al, 1; jne for a uint8_t counter) fires by then. The
// step must run on every iteration: it sits in the loop's only block that
// goes back to the head, and nothing else in the loop writes its register.
// So does a compare for equality of such a counter's low byte or word with
// a register the loop leaves alone or a constant (clang's inc rsi;
// cmp dx, si; jne): their difference at that width steps by an odd amount
// on every iteration, and meets 0 within 2^(8w) of them.
std::optional<int64_t> narrow_wrap_bound(const walk_ctx& ctx, const flags_record& fl,
                                         uint32_t from, uint8_t when, uint32_t l) {
  const func& f = *ctx.func;
  const reg_model& rm = *ctx.reg_model;
  if ((fl.kind != flags_kind::arith && fl.kind != flags_kind::compare) || (fl.width != 1 && fl.width != 2) ||
      when != ordering::equal || from == 0 || from > f.insns.size() || l >= f.loops.size())
    return std::nullopt;
  const std::optional<uint32_t> latch = sole_latch(f, l);
  if (!latch || !in_block(f, *latch, from - 1)) return std::nullopt;
  const loop& L = f.loops[l];
  const insn& in = f.insns[from - 1];
  // The step, and the only instruction of the loop that writes its
  // register: the flags' own instruction, or for a compare one in the latch.
  auto steps_alone = [&](uint32_t step) {
    const unsigned reg = odd_step_register(ctx, f.insns[step]);
    const opt_reg_unit u = reg ? rm.unit_of(reg) : opt_reg_unit(-1);
    if (u < 0 || !in_block(f, *latch, step)) return opt_reg_unit(-1);
    for (uint32_t i : L.insns)
      if (i != step && i < f.insns.size() && f.insns[i].defs.test(unsigned(u))) return opt_reg_unit(-1);
    return u;
  };
  if (fl.kind == flags_kind::arith) {
    if (steps_alone(from - 1) < 0) return std::nullopt;
    return int64_t{1} << (8 * fl.width);
  }
  const llvm::MCInstrInfo& mii = *ctx.target->mii;
  const unsigned opcode = in.inst.getOpcode();
  if (in.has_memory || opcode >= mii.getNumOpcodes() ||
      opcode_stem(std::string_view(mii.getName(opcode))) != "CMP" || in.inst.getNumOperands() != 2)
    return std::nullopt;
  // One operand the stepped counter, the other a constant or a register
  // that no instruction of the loop writes.
  int stepped = 0;
  for (const llvm::MCOperand& op : {in.inst.getOperand(0), in.inst.getOperand(1)}) {
    if (op.isImm()) continue;
    if (!op.isReg()) return std::nullopt;
    const opt_reg_unit u = rm.unit_of(op.getReg());
    if (u < 0 || size_t(u) >= rm.unit_count() || rm.unit_classes[size_t(u)] != reg_class::gpr) return std::nullopt;
    std::vector<uint32_t> writers;
    for (uint32_t i : L.insns)
      if (i < f.insns.size() && f.insns[i].defs.test(unsigned(u))) writers.push_back(i);
    if (writers.empty()) continue;
    if (writers.size() != 1 || steps_alone(writers[0]) != u) return std::nullopt;
    ++stepped;
  }
  if (stepped != 1) return std::nullopt;
  return int64_t{1} << (8 * fl.width);
}

// The runs of a body whose tested value starts at d0 and moves by s (not
// zero) per run, with k = 1 when the exit may also fire one run later.
opt_form trip_count_form(const sym_form& d0, unsigned k, const rational& s) {
  if (s.num == 0 || is_overflow(s)) return std::nullopt;
  const rational q = s.num > 0 ? make_rational(-int128(s.den), int128(s.num))
                               : make_rational(int128(s.den), -int128(s.num));
  if (is_overflow(q)) return std::nullopt;
  const opt_form t = scale_form(d0, q.num, q.den);
  opt_form f = add_forms(t, interval_form(rational{1, 1}, rational{1 + int64_t(k), 1}));
  if (!f || !f->terms.empty()) return f;
  // Ceiling of lo and floor of hi, at least one run.
  const int128 lo_floor = rational_floor(f->lo);
  const int128 lo_ceil = (int128(lo_floor) * f->lo.den == f->lo.num) ? lo_floor : lo_floor + 1;
  const int128 lo = std::max<int128>(1, lo_ceil);
  const int128 hi = std::max<int128>(lo, rational_floor(f->hi));
  const int128 limit = int128(1) << 63;
  if (lo_ceil >= limit || hi >= limit) return std::nullopt;
  return interval_form(rational{int64_t(lo), 1}, rational{int64_t(hi), 1});
}

enum class step_status { ok, no_step, no_entry };

// The change per run of a tested value d: the sum over loop l's variables
// in d of each one's step times its coefficient, as [smin, smax]; `values`
// gets each variable's entry. Stops at the first variable without a
// constant step (or whose step overflows), or without a known entry, whose
// origin `start_origin` then tells.
step_status steps_of(const walk_ctx& ctx, uint32_t l, const step_map& steps, const sym_form& d,
                     rational& smin, rational& smax, var_map& values, uint32_t& start_origin) {
  for (const sym_term& t : d.terms) {
    if (!loop_var(ctx, t.input, l)) continue;
    auto it = steps.find(t.input);
    if (it == steps.end()) return step_status::no_step;
    if (!it->second.entry) {
      start_origin = it->second.entry_origin;
      return step_status::no_entry;
    }
    const rational a = rational_mul(t.coef, it->second.step_lo);
    const rational b = rational_mul(t.coef, it->second.step_hi);
    smin = rational_add(smin, rational_min(a, b));
    smax = rational_add(smax, rational_max_of(a, b));
    // An overflowing step cannot be followed.
    if (is_overflow(a) || is_overflow(b) || is_overflow(smin) || is_overflow(smax)) return step_status::no_step;
    values[t.input] = it->second.entry;
  }
  return step_status::ok;
}

// An exit on equality of a byte or word compare or test whose operands'
// whole values count (clang's add rdx, 1; cmp cx, dx; jne over a 16-bit
// count in cx): where what the bytes are congruent to moves by one per run
// toward 0 and starts no further from it than the width's range, it meets 0
// without wrapping, after as many runs as the whole values take. The test
// runs on every iteration.
std::optional<exit_trip> low_bytes_exit(const walk_ctx& ctx, const flags_record& fl, uint8_t when,
                                        uint32_t l, const step_map& steps) {
  if (when != ordering::equal || (fl.width != 1 && fl.width != 2) || !fl.low_lhs ||
      (fl.kind != flags_kind::compare && fl.kind != flags_kind::logic))
    return std::nullopt;
  const opt_form d = fl.kind == flags_kind::compare ? subtract_forms(fl.low_lhs, fl.low_rhs) : fl.low_lhs;
  if (!d) return std::nullopt;
  rational smin = zero, smax = zero;
  var_map values;
  uint32_t origin = 0;
  if (steps_of(ctx, l, steps, *d, smin, smax, values, origin) != step_status::ok || values.empty() ||
      !(smin == smax) || smin.den != 1 || (smin.num != 1 && smin.num != -1))
    return std::nullopt;
  const opt_form d0 = substitute_loop_vars(ctx, d, l, values);
  // The distance still to go, in the direction the value moves.
  const opt_form ahead = smin.num < 0 ? d0 : scale_form(d0, -1, 1);
  if (!ahead || !within_range(ctx.inputs, *ahead, int64_t(width_mask(fl.width)))) return std::nullopt;
  // A residue counts as the range it stands for, as decisions read it.
  const opt_form counted = residues_as_ranges(ctx.inputs, d0);
  opt_form runs = counted ? trip_count_form(*counted, 0, smin) : std::nullopt;
  if (!runs) return std::nullopt;
  return exit_trip{*runs, *runs};
}

std::optional<exit_trip> one_exit(const exit_edge& e, bool only_exit, const walk_ctx& ctx,
                                  uint32_t l, const step_map& steps, unsigned& reason,
                                  exit_stop& stop) {
  auto raise = [&](unsigned c) { reason = std::max(reason, c); };
  const flags_record& fl = e.exit_state.flags;
  opt_form d;
  if (fl.kind == flags_kind::compare)
    d = subtract_forms(fl.lhs, fl.rhs);
  else if (fl.kind != flags_kind::none)
    d = fl.lhs;
  // A value the loop loads on its way tells no more than an unknown one
  // does (one an enclosing loop loaded may cancel against the entry).
  auto loaded_here = [&](const sym_term& t) {
    return t.input < ctx.inputs.size() && ctx.inputs[t.input].loaded && ctx.inputs[t.input].loop == l;
  };
  if (d && std::any_of(d->terms.begin(), d->terms.end(), loaded_here)) {
    if (!stop.origin) stop.origin = loaded_origin;
    return std::nullopt;
  }
  if ((!d || fl.kind == flags_kind::none) && !stop.origin) stop.origin = e.exit_state.flags_origin;
  if (!e.exit_when || !d) return std::nullopt;
  rational smin = zero, smax = zero;
  var_map values;
  uint32_t start_origin = 0;
  switch (steps_of(ctx, l, steps, *d, smin, smax, values, start_origin)) {
    case step_status::no_entry:
      raise(reason_unknown_start);
      if (!stop.start_origin) stop.start_origin = start_origin;
      return std::nullopt;
    case step_status::no_step:
      raise(reason_non_constant_step);
      return std::nullopt;
    case step_status::ok:
      break;
  }
  if (values.empty()) {
    const bool every_run =
        ctx.func && l < ctx.func->loops.size() && runs_every_iteration(*ctx.func, l, e.from_block);
    if (every_run)
      if (std::optional<exit_trip> t = low_bytes_exit(ctx, fl, *e.exit_when, l, steps)) return t;
    // Values over inputs: the loop does not change them. Constant ranges
    // come from loaded bytes and residues, which it may.
    if (!d->terms.empty()) {
      stop.invariant = true;
    } else if (tests_part_of_loop_register(ctx, fl, e.exit_state.flags_from, l)) {
      if (const std::optional<int64_t> most =
              narrow_wrap_bound(ctx, fl, e.exit_state.flags_from, *e.exit_when, l)) {
        const sym_form runs = interval_form(rational{1, 1}, rational{*most, 1});
        return exit_trip{runs, runs};
      }
      stop.partial = true;
    }
    return std::nullopt;
  }
  // The first tested value, and how decisions read it.
  const opt_form named_d0 = substitute_loop_vars(ctx, d, l, values);
  const opt_form d0 = residues_as_ranges(ctx.inputs, named_d0);
  if (!d0) return std::nullopt;
  if (!rational_less(zero, smin) && !rational_less(smax, zero)) {
    raise(reason_non_constant_step);
    return std::nullopt;
  }
  // An unsigned compare means the sign of lhs - rhs only while neither
  // operand is negative (above every non-negative one as unsigned).
  auto may_wrap = [&](const opt_form& x) {
    const opt_form x0 = substitute_loop_vars(ctx, x, l, values);
    return !x0 || may_be_negative(ctx.inputs, *x0, ctx.log);
  };
  if (e.unsigned_test && fl.kind == flags_kind::compare && (may_wrap(fl.lhs) || may_wrap(fl.rhs))) {
    raise(reason_wraps);
    return std::nullopt;
  }
  const uint8_t when = *e.exit_when;
  const uint8_t o0 = first_ordering(ctx, *d0);
  // Undecided, the loop may leave at its first test or later, and no count
  // covers both; except through the loop's only exit, on equality of 64-bit
  // values: if the loop leaves at all, it leaves where the value reaches the
  // bound (going round 2^64 first takes no run anywhere near an end).
  if (o0 == unordered && !(only_exit && when == ordering::equal && fl.width == 8)) {
    raise(reason_unordered);
    return std::nullopt;
  }
  if (o0 & when) return exit_trip{const_form(1), const_form(1)};
  const bool up = rational_less(zero, smin);
  if ((o0 == ordering::less && !up) || (o0 == ordering::greater && up)) {
    raise(reason_moves_away);
    return std::nullopt;
  }
  const uint8_t dir = up ? ordering::greater : ordering::less;
  if (!(when & (dir | ordering::equal))) {
    raise(reason_moves_away);
    return std::nullopt;
  }
  const unsigned k = ((when & dir) || !(when & ordering::equal)) ? 1 : 0;
  const rational fast = up ? smax : smin;
  const rational slow = up ? smin : smax;
  opt_form least = trip_count_form(*d0, k, fast);
  opt_form most = trip_count_form(*d0, k, slow);
  if (!least || !most) return std::nullopt;
  // A constant start fires an ordered exit at a run that whole numbers
  // give exactly: d0 in [-3, 8] going down by 4 to d <= 0 runs 1 to 3 times.
  if (d0->terms.empty() && when != ordering::equal && fast.den == 1 && slow.den == 1 &&
      !(when & (up ? ordering::less : ordering::greater))) {
    const int128 c = up ? ((when & ordering::equal) ? 0 : 1) : ((when & ordering::equal) ? 0 : -1);
    const int128 near = up ? rational_floor(d0->hi) : rational_ceil(d0->lo);
    const int128 far = up ? rational_ceil(d0->lo) : rational_floor(d0->hi);
    const int128 lo = runs_to_fire(near, fast.num, c), hi = runs_to_fire(far, slow.num, c);
    if (lo <= hi && hi <= int128(rational_max)) {
      least = most = interval_form(rational{int64_t(lo), 1}, rational{int64_t(hi), 1});
    }
  }
  exit_trip out{std::move(*least), std::move(*most), std::nullopt};
  if (any_residue(ctx.inputs, *named_d0)) {
    opt_form a = trip_count_form(*named_d0, k, fast), b = trip_count_form(*named_d0, k, slow);
    if (a && b) out.runs = std::pair(std::move(*a), std::move(*b));
  }
  if (ctx.func && l < ctx.func->loops.size() && runs_every_iteration(*ctx.func, l, e.from_block))
    out.leaves = tested_exit_value(ctx, l, *d, *d0, when, up, smin, smax);
  return out;
}

}  // namespace

std::vector<std::optional<exit_trip>> exit_trips(const solve_result& r, const walk_ctx& ctx,
                                                 uint32_t l, const step_map& steps,
                                                 unsigned& reason, exit_stop* stop) {
  std::vector<std::optional<exit_trip>> out(r.exits.size());
  if (!r.back_edge) return out;
  exit_stop local;
  exit_stop& s = stop ? *stop : local;
  for (size_t i = 0; i < r.exits.size(); ++i)
    out[i] = one_exit(r.exits[i], r.exits.size() == 1, ctx, l, steps, reason, s);
  return out;
}

void name_left_residue(walk_ctx& ctx, exit_trip& t, const step_map& steps) {
  if (!t.leaves || t.runs) return;
  const auto it = steps.find(t.leaves->input);
  if (it == steps.end() || !it->second.entry) return;
  const loop_step& st = it->second;
  if (!(st.step_lo == st.step_hi) || st.step_lo.den != 1 || st.step_lo.num == 0) return;
  const int64_t s = st.step_lo.num;
  const uint64_t g = s < 0 ? uint64_t(0) - uint64_t(s) : uint64_t(s);
  const sym_form& u = t.leaves->value;
  if (u.lo.den != 1 || u.hi.den != 1 || int128(u.hi.num) - int128(u.lo.num) != int128(g) - 1)
    return;
  // The value steps by s from its entry, so it stays congruent to it
  // modulo g, and g values in a row hold it once.
  sym_form bottom = u;
  bottom.hi = bottom.lo;
  const opt_form r = residue_modulo(ctx, subtract_forms(*st.entry, bottom), g);
  const opt_form last = add_forms(bottom, r);
  const opt_form runs =
      add_forms(const_form(1), scale_form(subtract_forms(last, st.entry), s < 0 ? -1 : 1, int64_t(g)));
  if (!last || !runs) return;
  t.leaves->value = *last;
  t.runs = std::pair(*runs, *runs);
}

opt_form substitute_loop_vars(const walk_ctx& ctx, const opt_form& x, uint32_t l,
                              const var_map& values) {
  if (!x) return std::nullopt;
  opt_form acc = interval_form(x->lo, x->hi);
  for (const sym_term& t : x->terms) {
    if (loop_var(ctx, t.input, l)) {
      auto it = values.find(t.input);
      if (it == values.end()) return std::nullopt;
      acc = add_forms(acc, scale_form(it->second, t.coef.num, t.coef.den));
    } else {
      sym_form one;
      one.terms.push_back(t);
      acc = add_forms(acc, one);
    }
    if (!acc) return std::nullopt;
  }
  return acc;
}

}  // namespace qelt
