#include "analysis/trips/solve.h"

#include <algorithm>
#include <utility>

#include "analysis/trips/apply_insn.h"
#include "analysis/trips/conditions.h"
#include "analysis/trips/exit_trips.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/memory.h"
#include "binary/func.h"
#include "binary/target.h"
#include "llvm/MC/MCInstrInfo.h"

namespace qelt {

namespace {

// One value the loop changes, replaced by a per-iteration input.
struct form_pair {
  uint16_t unit = 0;
  bool is_register = false;
  opt_form address;
  uint8_t width = 0;
  uint32_t input = 0;
  opt_form entry;
};

// The blocks of the level, in the function's block order.
std::vector<uint32_t> level_blocks(const func& f, std::optional<uint32_t> level) {
  std::vector<uint32_t> list;
  for (uint32_t b = 0; b < f.blocks.size(); ++b)
    if (at_level(f, level, b)) list.push_back(b);
  auto key = [&](uint32_t b) { return b < f.block_order.size() ? f.block_order[b] : b; };
  std::sort(list.begin(), list.end(),
            [&](uint32_t a, uint32_t b) { return std::pair(key(a), a) < std::pair(key(b), b); });
  return list;
}

// The condition code of a conditional jump ending the block, if it is one.
std::optional<unsigned> jump_condition(const walk_ctx& ctx, const insn& in) {
  const llvm::MCInstrInfo& mii = *ctx.target->mii;
  const unsigned opcode = in.inst.getOpcode();
  if (opcode >= mii.getNumOpcodes() || !mii.getName(opcode).starts_with("JCC")) return std::nullopt;
  if (in.inst.getNumOperands() < 2 || !in.inst.getOperand(1).isImm()) return std::nullopt;
  const int64_t c = in.inst.getOperand(1).getImm();
  if (c < 0 || c > 15) return std::nullopt;
  return unsigned(c);
}

bool has_per_iteration_term(const walk_ctx& ctx, const sym_form& f) {
  for (const sym_term& t : f.terms)
    if (t.input < ctx.inputs.size() && ctx.inputs[t.input].per_iteration) return true;
  return false;
}

// Whether a < b is decided for large inputs: the difference has a negative
// dominant coefficient, or no terms and an upper end below zero. Unlike
// compare_forms, overlapping constant intervals decide nothing.
bool surely_less(const walk_ctx& ctx, const sym_form& a, const sym_form& b) {
  const opt_form d = subtract_forms(a, b);
  if (!d) return false;
  if (d->terms.empty()) return rational_less(d->hi, rational{0, 1});
  if (has_per_iteration_term(ctx, *d)) return false;
  return dominant_term(ctx.inputs, *d).coef.num < 0;
}

bool same_form(const sym_form& a, const sym_form& b) { return a == b; }

loop_trip unknown_trip(const char* why) {
  loop_trip t;
  t.kind = trip_kind::unknown;
  t.least = const_form(0);
  t.most = const_form(0);
  t.why = why;
  return t;
}

void enter_loop(level_walk& walk, uint32_t l, walk_state S) {
  walk_ctx& ctx = *walk.ctx;
  const func& f = *ctx.func;
  const loop& L = f.loops[l];
  const reg_model& rm = *ctx.reg_model;
  const walk_state& E = S;
  walk_state W = E;
  W.flags = flags_record{};

  std::vector<form_pair> vars;
  auto new_input = [&] {
    sym_input in;
    in.order_class = 2;
    in.loop = l;
    in.per_iteration = true;
    return add_input(ctx, std::move(in));
  };

  // Registers the loop writes.
  reg_set D;
  for (uint32_t i : L.insns)
    if (i < f.insns.size()) D |= f.insns[i].defs;
  for (unsigned u : D) {
    if (u >= rm.unit_count() || rm.unit_classes[u] == reg_class::flags) continue;
    const uint32_t v = new_input();
    form_pair p;
    p.unit = uint16_t(u);
    p.is_register = true;
    p.input = v;
    p.entry = u < E.regs.size() ? E.regs[u] : std::nullopt;
    vars.push_back(std::move(p));
    set_register_form(ctx, W, u, input_value(v));
  }

  // Stack slots the loop stores to at a fixed frame address.
  for (uint32_t i : L.insns) {
    if (i >= f.insns.size()) continue;
    const insn& in = f.insns[i];
    if (!in.has(insn_flag::store) || in.has(insn_flag::call | insn_flag::push_pop) ||
        !in.has_memory)
      continue;
    if (D.test_opt(in.base) || D.test_opt(in.index)) continue;
    const opt_form A = address_form(E, in);
    if (!A || !is_stack_address(ctx.rsp_input, ctx.align_input, A->terms) ||
        !(A->lo == A->hi && A->lo.den == 1))
      continue;
    const bool seen = std::any_of(vars.begin(), vars.end(), [&](const form_pair& p) {
      return !p.is_register && p.address && same_form(*p.address, *A);
    });
    if (seen) continue;
    const uint32_t v = new_input();
    form_pair p;
    p.address = A;
    p.width = in.access_size;
    p.input = v;
    p.entry = load_form(ctx, E, A, in.access_size);
    store_form(ctx, W, A, in.access_size, input_value(v));
    vars.push_back(std::move(p));
  }

  solve_result R;
  solve_trips(R, ctx, l, L.head, std::move(W));

  // Steps read off the state that returns to the head.
  step_map steps;
  if (R.back_edge) {
    for (const form_pair& p : vars) {
      opt_form x;
      if (p.is_register) {
        if (p.unit < R.back_edge->regs.size()) x = R.back_edge->regs[p.unit];
      } else {
        for (const mem_cell& c : R.back_edge->cells)
          if (c.width == p.width && same_form(c.address, *p.address)) {
            x = c.value;
            break;
          }
      }
      if (x && x->terms.size() == 1 && x->terms[0].input == p.input &&
          x->terms[0].coef == rational{1, 1})
        steps[p.input] = loop_step{x->lo, x->hi, p.entry};
    }
  }

  unsigned reason = reason_loaded_data;
  const std::vector<std::optional<exit_trip>> T = exit_trips(R, ctx, l, steps, reason);

  const exit_trip* pm = nullptr;
  for (const auto& t : T)
    if (t && (!pm || compare_forms(ctx.inputs, t->most, pm->most))) pm = &*t;
  const exit_trip* pl = pm;
  for (const auto& t : T)
    if (t && compare_forms(ctx.inputs, t->least, pl->least)) pl = &*t;

  loop_trip rec;
  if (!R.back_edge) {
    rec.kind = trip_kind::bounded;
    rec.least = const_form(1);
    rec.most = const_form(1);
  } else if (!pm) {
    rec = unknown_trip(unknown_reason[std::min<unsigned>(reason, 3)]);
  } else if (has_per_iteration_term(ctx, pl->least) || has_per_iteration_term(ctx, pm->most)) {
    rec = unknown_trip(varies_in_enclosing_loop);
  } else {
    rec.most = pm->most;
    rec.kind = rec.most.terms.empty() ? trip_kind::bounded : trip_kind::scaling;
    rec.early_exit = std::any_of(T.begin(), T.end(), [](const auto& t) { return !t; });
    // With an exit that has no count the loop may leave after its first
    // run, so only 1 is a safe lower bound.
    rec.least = rec.early_exit ? const_form(1) : pl->least;
  }
  if (l < ctx.trips->loops.size()) ctx.trips->loops[l] = std::move(rec);

  // States leaving the loop, with its variables replaced by what is known
  // of them when the loop ends.
  std::vector<std::pair<uint32_t, walk_state>> pending;
  for (size_t i = 0; i < R.exits.size(); ++i) {
    const exit_edge& e = R.exits[i];
    const std::optional<exit_trip>& t = T[i];
    var_map values;
    if (!R.back_edge) {
      for (const form_pair& p : vars) values[p.input] = p.entry;
    } else if (t && pm && surely_less(ctx, pm->most, t->least)) {
      continue;  // another exit always fires first
    } else if (t && same_form(t->least, t->most) && !steps.empty()) {
      for (const auto& [u, st] : steps) {
        if (!(st.step_lo == st.step_hi)) continue;
        const opt_form runs_before = add_forms(t->most, const_form(-1));
        values[u] = add_forms(st.entry, scale_form(runs_before, st.step_lo.num, st.step_lo.den));
      }
    }
    walk_state out = e.exit_state;
    for (opt_form& r : out.regs) r = substitute_loop_vars(ctx, r, l, values);
    out.flags = flags_record{};
    for (mem_cell& c : out.cells) c.value = substitute_loop_vars(ctx, c.value, l, values);
    pending.emplace_back(e.exit_block, std::move(out));
  }
  R = solve_result{};
  for (auto& [b, st] : pending) propagate_state(walk, b, st, std::nullopt, false);
}

}  // namespace

void solve_trips(solve_result& result, walk_ctx& ctx, std::optional<uint32_t> level,
                 uint32_t start, walk_state state) {
  const func& f = *ctx.func;
  result = solve_result{};
  level_walk walk;
  walk.ctx = &ctx;
  walk.level = level;
  walk.result = &result;
  const std::vector<uint32_t> list = level_blocks(f, level);
  walk.block_states.emplace(start, std::move(state));
  std::vector<uint8_t>& reached = ctx.trips->block_reached;

  for (uint32_t b : list) {
    auto it = walk.block_states.find(b);
    if (it == walk.block_states.end()) continue;
    walk_state S = std::move(it->second);
    walk.block_states.erase(it);
    if (b < ctx.retreat_defs.size()) clobber_call(ctx, S, ctx.retreat_defs[b]);
    if (b < reached.size()) reached[b] = 1;

    const std::optional<uint32_t> m = block_loop(f, b);
    if (m && f.loops[*m].head == b && f.loops[*m].parent == level) {
      enter_loop(walk, *m, std::move(S));
      continue;
    }
    const block& bl = f.blocks[b];
    const bool has_insns = bl.first <= bl.last && bl.last < f.insns.size();
    if (has_insns)
      for (uint32_t i = bl.first; i <= bl.last; ++i) apply_insn(ctx, S, f.insns[i]);

    std::optional<unsigned> cond;
    std::optional<bool> r;
    if (has_insns) cond = jump_condition(ctx, f.insns[bl.last]);
    if (cond) {
      bool wide_zero = false;
      r = eval_condition(ctx, S.flags, *cond, &wide_zero);
      // A decision that rests only on a cancelled difference being non-zero
      // must not close a loop exit: follow both edges then.
      if (r && wide_zero && level) {
        const loop& L = f.loops[*level];
        const std::optional<uint32_t> dropped = *r ? bl.fallthrough : bl.taken;
        if (dropped && !std::binary_search(L.blocks.begin(), L.blocks.end(), *dropped))
          r.reset();
      }
    }
    if (bl.taken && (!r || *r)) propagate_state(walk, *bl.taken, S, cond, true);
    if (bl.fallthrough && (!r || !*r)) propagate_state(walk, *bl.fallthrough, S, cond, false);
  }
}

}  // namespace qelt
