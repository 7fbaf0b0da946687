#include "analysis/trips/solve.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "absl/hash/hash.h"
#include "analysis/trips/apply_insn.h"
#include "analysis/trips/conditions.h"
#include "analysis/trips/exit_trips.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/frame_parking.h"
#include "analysis/trips/loop_count.h"
#include "analysis/trips/loop_stores.h"
#include "analysis/trips/memory.h"
#include "analysis/trips/must_pass.h"
#include "binary/decode/func.h"
#include "binary/decode/insn_facts.h"
#include "binary/machine/target.h"

namespace qelt {

namespace {

// A loop being entered: what its parent level keeps while the body is walked.
struct loop_entry {
  uint32_t loop = 0;
  std::vector<loop_variable> vars;
  // Frame cells the loop provably never reads or writes, kept here rather
  // than in every state of its walk and put back on its exit states: a nest
  // of loops then carries each level's slots at that level only.
  cell_list parked;
  // The orders between inputs that the way to its head rests on, and
  // whether a decision there took the large-input view at all.
  std::vector<input_order> branch_orders, value_orders;
  bool branch_large = false, value_large = false;
};

// The one loop whose per-iteration inputs the forms name, if they name
// those of one loop only.
std::optional<uint32_t> varies_in(const walk_ctx& ctx, const sym_form& a, const sym_form& b) {
  std::optional<uint32_t> of;
  for (const sym_form* f : {&a, &b})
    for (const sym_term& t : f->terms) {
      if (t.input >= ctx.inputs.size() || !ctx.inputs[t.input].per_iteration) continue;
      if (of && *of != ctx.inputs[t.input].loop) return std::nullopt;
      of = ctx.inputs[t.input].loop;
    }
  return of;
}

// A count that names values of an enclosing loop's iterations, kept until
// that loop's steps are known.
struct deferred_count {
  uint32_t loop = 0;  // whose count
  uint32_t of = 0;    // whose iterations its terms change with
  sym_form least, most;
  bool early = false;
  std::optional<sym_form> least_bound;
  std::vector<input_order> assumes;
  bool large = false;
};

// Whether the record's counts name input `id`.
bool record_names(const loop_trip& rec, uint32_t id) {
  for (const sym_form* f : {&rec.least, &rec.most})
    for (const sym_term& t : f->terms)
      if (t.input == id) return true;
  return false;
}

// The orders a loop's count rests on: those its counts and their choice
// took, those of the branches decided on the way to it and in it, and those
// of values chosen on the way that its counts name.
std::vector<input_order> record_orders(const loop_trip& rec, std::span<const input_order> counts,
                                       const loop_entry& entry, const solve_result& R) {
  std::vector<input_order> out(counts.begin(), counts.end());
  std::vector<input_order> values = entry.value_orders;
  merge_orders(out, entry.branch_orders);
  auto take = [&](const walk_state& s) {
    merge_orders(out, s.branch_orders);
    merge_orders(values, s.value_orders);
  };
  if (R.back_edge) take(*R.back_edge);
  for (const exit_edge& e : R.exits) take(e.exit_state);
  for (const input_order& o : values)
    if (record_names(rec, o.smaller) || record_names(rec, o.larger))
      merge_orders(out, std::span<const input_order>(&o, 1));
  return out;
}

// Whether a loop's record rests on a decision that took the large-input
// view: one of its counts or their choice (`counts`), one on the way to its
// head, or one in its body. A value chosen so counts whether or not the
// record names it: a constant count may be such a value.
bool record_large(bool counts, const loop_entry& entry, const solve_result& R) {
  bool large = counts || entry.branch_large || entry.value_large;
  auto take = [&](const walk_state& s) { large = large || s.branch_large || s.value_large; };
  if (R.back_edge) take(*R.back_edge);
  for (const exit_edge& e : R.exits) take(e.exit_state);
  return large;
}

// A decision that left an edge: the block the edge led to, the orders the
// way there rests on, and whether it took the large-input view.
struct pruned_edge {
  uint32_t to = 0;
  std::vector<input_order> orders;
  bool large = false;
};

// One level of the walk in progress.
struct level_frame {
  level_walk walk;
  solve_result result;
  const std::vector<uint32_t>* list = nullptr;
  uint32_t start = 0;
  std::vector<uint32_t> entered;  // loops nested in this level that it entered
  loop_entry entering;            // the one whose body is being walked
};

// The walk of one function: a stack of levels, the innermost on top, so that
// the depth of a loop nest costs no machine stack.
struct solver {
  walk_ctx& ctx;
  const walk_plan plan;
  std::deque<level_frame> frames;

  bool retreats = false;  // the function has retreating edges that bring memory back
  // Edges the walk left because a decision took the large-input view.
  std::vector<pruned_edge> pruned;
  std::vector<deferred_count> deferred;
  std::vector<std::unique_ptr<walk_state>> spare_boxes;  // see level_walk

  explicit solver(walk_ctx& c) : ctx(c), plan(make_walk_plan(c)) {
    retreats = std::any_of(ctx.retreat_memory.begin(), ctx.retreat_memory.end(),
                           [](uint8_t m) { return m != 0; });
  }

  level_frame& push(std::optional<uint32_t> level, uint32_t start, walk_state state) {
    level_frame& fr = frames.emplace_back();
    fr.walk.ctx = &ctx;
    fr.walk.plan = &plan;
    fr.walk.level = level;
    fr.walk.result = &fr.result;
    fr.walk.spare_boxes = &spare_boxes;
    fr.list = &plan.levels[level ? *level + 1 : 0];
    fr.walk.visited.assign(fr.list->size(), 0);
    // A block of the level leaves by at most two edges: room for them all
    // at once, rather than a list grown a dozen times in a large level.
    fr.walk.edges.reserve(2 * fr.list->size());
    fr.start = start;
    fr.walk.block_states.emplace(start, std::make_unique<walk_state>(std::move(state)));
    return fr;
  }

  uint32_t new_input(uint32_t l) {
    sym_input in;
    in.order_class = 2;
    in.loop = l;
    in.per_iteration = true;
    return add_input(ctx, std::move(in));
  }

  walk_state enter_loop(level_frame& fr, uint32_t l, walk_state E);
  void park_frame_cells(uint32_t l, const std::vector<loop_variable>& vars, walk_state& W,
                        cell_list& out);
  void leave_loop(level_frame& fr, solve_result R);
  void defer_count(const level_frame& fr, uint32_t l, std::span<const std::optional<exit_trip>> T,
                   const count_choice& c, const order_log& decided, const solve_result& R);
  void settle_deferred(uint32_t l, const std::vector<loop_variable>& vars, const solve_result& R);
  bool exit_cut(const sym_form& first, const sym_form& later, const order_log& counts,
                const exit_edge& e);
  void mark_guarded(const level_frame& fr);
  void visit(level_frame& fr, size_t pos);
  void note_pruned(uint32_t to, const walk_state& S, std::span<const input_order> extra,
                   bool large);
  void note_large_pruned(uint32_t to, const walk_state& S, bool large);
  void set_large(uint32_t l, bool large);
  void name_unreached_orders();
  void run(solve_result& result, std::optional<uint32_t> level, uint32_t start, walk_state state);
};

// Replaces what loop l changes by per-iteration inputs in the entry state E
// and returns the state its body starts from; the variables go to
// fr.entering. Memory the loop may write is never read as its entry value:
// a store to a fixed tracked address makes that cell a variable, and a call
// or a store elsewhere makes memory read in the loop unknown.
walk_state solver::enter_loop(level_frame& fr, uint32_t l, walk_state E) {
  const reg_model& rm = *ctx.reg_model;
  const reg_set& D = plan.loop_defs[l];

  loop_stores stores = classify_loop_stores(ctx, plan, l, E);
  // The slots' values at entry, read before the cells rewritten in part go.
  std::vector<opt_form> slot_entries;
  slot_entries.reserve(stores.slots.size());
  for (const store_slot& s : stores.slots) slot_entries.push_back(load_form(ctx, E, s.address, s.width));
  for (size_t k : stores.partly) E.cells.set_value(k, std::nullopt);
  walk_state W = std::move(E);
  W.flags = flags_record{};
  W.flags_origin = 0;
  W.flags_from = 0;
  // Memory but the frame that the loop may write reads as unknown in it:
  // with `clobbered` set its cells say no more than their absence does.
  if (stores.broad) {
    W.clobbered = true;
    W.cells.retain_terms([&](std::span<const sym_term> terms) {
      return is_stack_address(ctx.rsp_input, ctx.align_input, terms);
    });
  }
  if (stores.frame) W.cells.reset_values();
  std::vector<loop_variable>& vars = fr.entering.vars;
  vars.clear();
  fr.entering.loop = l;
  for (unsigned u : D) {
    if (u >= rm.unit_count() || rm.unit_classes[u] == reg_class::flags) continue;
    const uint32_t v = new_input(l);
    loop_variable p;
    p.unit = uint16_t(u);
    p.is_register = true;
    p.input = v;
    p.entry = u < W.regs.size() ? W.regs[u] : std::nullopt;
    if (!p.entry && u < W.origin.size()) p.entry_origin = W.origin[u];
    vars.push_back(std::move(p));
    // A value that holds only for the low half stays so at 64 bits.
    const bool narrow = W.narrow.test(u);
    set_register_form(ctx, W, u, input_value(v));
    if (narrow) W.narrow.set(u);
  }
  for (size_t k = 0; k < stores.slots.size(); ++k) {
    store_slot& s = stores.slots[k];
    const uint32_t v = new_input(l);
    store_form(ctx, W, s.address, s.width, input_value(v));
    loop_variable p;
    p.address = std::move(s.address);
    p.width = s.width;
    p.input = v;
    p.entry = std::move(slot_entries[k]);
    vars.push_back(std::move(p));
  }
  fr.entering.parked = cell_list{};
  park_frame_cells(l, vars, W, fr.entering.parked);
  return W;
}

// Moves out of W, into `out`, the frame cells that loop l's nest provably
// never reads or writes: its memory operands reach the frame only through
// the stack or frame pointer, unchanged in the loop and without an index,
// nothing in it takes or stores a frame address or calls, so the slots
// its operands name are all it can touch.
void solver::park_frame_cells(uint32_t l, const std::vector<loop_variable>& vars, walk_state& W,
                              cell_list& out) {
  if (W.cells.empty() || retreats || plan.loop_calls[l] || plan.loop_stack_ops[l] ||
      plan.loop_takes_frame_address[l] || W.frame_escaped)
    return;
  const reg_model& rm = *ctx.reg_model;
  const reg_set& D = plan.loop_defs[l];
  auto stack = [&](const opt_form& f) {
    return f && is_stack_address(ctx.rsp_input, ctx.align_input, f->terms);
  };
  auto entry_of = [&](unsigned u) -> const opt_form& {
    if (D.test(u))
      for (const loop_variable& p : vars)
        if (p.is_register && p.unit == u) return p.entry;
    return W.regs[u];
  };
  llvm::SmallVector<frame_base, 2> bases;
  for (unsigned u : rm.class_units[size_t(reg_class::gpr)]) {
    if (u >= rm.unit_count()) continue;
    const opt_form& e = entry_of(u);
    const bool frame_pointer = u == rm.sp || (rm.fp >= 0 && u == unsigned(rm.fp));
    if (!stack(e)) {
      if (u == rm.sp) return;  // the stack pointer unknown: anything may be the frame
      continue;
    }
    // A frame address anywhere but in an unchanged stack or frame pointer
    // may move or be stored where the walk cannot see it.
    if (!frame_pointer || D.test(u) || plan.loop_indexed[l].test(u)) return;
    if (!(e->lo == e->hi && e->lo.den == 1)) return;
    if (plan.loop_bases[l].test(u)) bases.push_back({u, &*e});
  }
  std::vector<uint32_t> met, hit;
  for (const frame_base& b : bases) {
    nest_met_cells(plan, plan.sites, plan.sites_by_loop, l, b.unit, *b.at, W.cells, hit);
    met.insert(met.end(), hit.begin(), hit.end());
  }
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());
  const std::vector<uint32_t> stay = W.cells.indexed(256)
                                         ? staying_cells_by_lookup(ctx, bases, W.cells, met)
                                         : staying_cells_by_scan(ctx, bases, W.cells, met);
  out = take_parked(W.cells, stay);
}

// The counts of nested loops that vary with loop l's iterations: where the
// terms they name move together (each term's change per iteration of l,
// times its coefficient, adds up to 0), the count is the same on every
// iteration, the one at l's entry.
void solver::settle_deferred(uint32_t l, const std::vector<loop_variable>& vars,
                             const solve_result& R) {
  if (!R.back_edge ||
      std::none_of(deferred.begin(), deferred.end(), [&](const deferred_count& d) { return d.of == l; }))
    return;
  var_map entries, deltas;
  for (const loop_variable& p : vars) {
    entries[p.input] = p.entry;
    opt_form d = subtract_forms(var_value(p, *R.back_edge), input_value(p.input));
    if (d && !mentions_loop(ctx, *d, l) && !any_per_iteration(ctx.inputs, *d)) deltas[p.input] = d;
  }
  auto moves_not = [&](const sym_form& f) {
    opt_form sum = const_form(0);
    for (const sym_term& t : f.terms) {
      if (t.input >= ctx.inputs.size() || !ctx.inputs[t.input].per_iteration) continue;
      auto it = deltas.find(t.input);
      if (it == deltas.end()) return false;
      sum = add_forms(sum, scale_form(it->second, t.coef.num, t.coef.den));
      if (!sum) return false;
    }
    return sum->terms.empty() && rational_is_zero(sum->lo) && rational_is_zero(sum->hi);
  };
  for (auto it = deferred.begin(); it != deferred.end();) {
    if (it->of != l) {
      ++it;
      continue;
    }
    const deferred_count& d = *it;
    if (moves_not(d.least) && moves_not(d.most) && d.loop < ctx.trips->loops.size()) {
      const opt_form least = substitute_loop_vars(ctx, d.least, l, entries);
      const opt_form most = substitute_loop_vars(ctx, d.most, l, entries);
      if (least && most && !any_per_iteration(ctx.inputs, *least) &&
          !any_per_iteration(ctx.inputs, *most)) {
        loop_trip rec = counted_trip(*least, *most, d.early, d.least_bound, ctx.inputs);
        if (rec.kind != trip_kind::unknown) rec.assumes = d.assumes;
        ctx.trips->loops[d.loop] = std::move(rec);
        set_large(d.loop, d.large);
      }
    }
    it = deferred.erase(it);
  }
}

// Whether an exit whose least count is `later` never fires because another
// fires first at `first`; when an order between inputs decides so, the
// blocks beyond the exit rest on it.
bool solver::exit_cut(const sym_form& first, const sym_form& later, const order_log& counts,
                      const exit_edge& e) {
  order_log cut;
  ctx.log = &cut;
  const bool below = surely_below(ctx, first, later, false);
  ctx.log = nullptr;
  if (below && !cut.taken.empty()) {
    merge_orders(cut.taken, counts.taken);
    note_pruned(e.exit_block, e.exit_state, cut.taken, cut.large || counts.large);
  } else if (below) {
    note_large_pruned(e.exit_block, e.exit_state, cut.large || counts.large);
  }
  return below;
}

void solver::note_pruned(uint32_t to, const walk_state& S, std::span<const input_order> extra,
                         bool large) {
  std::vector<input_order> orders(extra.begin(), extra.end());
  merge_orders(orders, S.branch_orders);
  merge_orders(orders, S.value_orders);
  pruned.push_back({to, std::move(orders), large || S.branch_large || S.value_large});
}

// An edge left by a decision that took no order between inputs: what the
// edge alone reaches rests on the large-input view when the decision, or
// the way to it, took it; its orders are not the way's to name.
void solver::note_large_pruned(uint32_t to, const walk_state& S, bool large) {
  if (large || S.branch_large || S.value_large) pruned.push_back({to, {}, true});
}

void solver::set_large(uint32_t l, bool large) {
  if (l < ctx.loop_large.size()) ctx.loop_large[l] = large;
}

// A loop the walk never reached rests on the decisions that left the edges
// from which its head can be reached: also through blocks the walk reached
// by other ways, whose states there held less than the left edge would
// have brought (a remainder's entry test that the other way decides).
void solver::name_unreached_orders() {
  if (pruned.empty()) return;
  const func& f = *ctx.func;
  const size_t nb = f.blocks.size();
  absl::flat_hash_map<uint32_t, std::pair<std::vector<input_order>, bool>> by_block;
  for (pruned_edge& e : pruned) {
    auto& [orders, large] = by_block[e.to];
    merge_orders(orders, e.orders);
    large = large || e.large;
  }
  std::vector<uint32_t> blocks;
  for (const auto& [b, entry] : by_block) blocks.push_back(b);
  std::sort(blocks.begin(), blocks.end());
  std::vector<uint32_t> seen(nb, ~uint32_t{0});
  std::vector<uint32_t> stack;
  for (uint32_t k = 0; k < blocks.size(); ++k) {
    const uint32_t from = blocks[k];
    if (from >= nb) continue;
    stack.assign(1, from);
    seen[from] = k;
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      for (uint32_t y : f.blocks[x].succs)
        if (y < nb && seen[y] != k) {
          seen[y] = k;
          stack.push_back(y);
        }
    }
    const auto& [orders, large] = by_block[from];
    for (uint32_t l = 0; l < f.loops.size() && l < ctx.trips->loops.size(); ++l) {
      loop_trip& t = ctx.trips->loops[l];
      if (t.kind == trip_kind::unreached && f.loops[l].head < nb && seen[f.loops[l].head] == k) {
        merge_orders(t.assumes, orders);
        if (large) set_large(l, true);
      }
    }
  }
  pruned.clear();
}

// Keeps loop l's count, which names values of an enclosing loop's
// iterations, for that loop to look at again once its own steps are known:
// it may move the count's terms together (a start and an end that advance
// alike).
void solver::defer_count(const level_frame& fr, uint32_t l,
                         std::span<const std::optional<exit_trip>> T, const count_choice& c,
                         const order_log& decided, const solve_result& R) {
  const sym_form& least = T[*c.least]->least;
  const sym_form& most = T[*c.most]->most;
  const std::optional<uint32_t> of = varies_in(ctx, least, most);
  if (!of) return;
  deferred_count d;
  d.loop = l;
  d.of = *of;
  d.least = least;
  d.most = most;
  d.early = c.early;
  d.least_bound = c.least_bound;
  d.assumes = record_orders(counted_trip(d.least, d.most, d.early, d.least_bound, ctx.inputs), decided.taken,
                            fr.entering, R);
  d.large = record_large(decided.large, fr.entering, R);
  deferred.push_back(std::move(d));
}

// After the body of the loop fr is entering has been walked: its steps,
// exit trips and record, and its exit states carried on at fr's level.
void solver::leave_loop(level_frame& fr, solve_result R) {
  const func& f = *ctx.func;
  const uint32_t l = fr.entering.loop;
  const loop& L = f.loops[l];
  const std::vector<loop_variable>& vars = fr.entering.vars;

  const step_map steps = R.back_edge ? loop_steps(vars, *R.back_edge) : step_map{};
  settle_deferred(l, vars, R);

  loop_walk_end end;
  end.loop = l;
  end.back_edge = R.back_edge.has_value();
  end.exits = !R.exits.empty();
  // The orders the counts and the choice among them take.
  order_log decided;
  ctx.log = &decided;
  const std::vector<std::optional<exit_trip>> T = exit_trips(R, ctx, l, steps, end.reason, &end.stop);
  const count_choice choice = choose_count(ctx, T);
  ctx.log = nullptr;

  loop_trip rec = loop_record(ctx, end, T, choice);
  if (end.back_edge && count_varies(ctx, T, choice)) defer_count(fr, l, T, choice, decided, R);
  if (rec.kind == trip_kind::scaling || rec.kind == trip_kind::bounded)
    rec.assumes = record_orders(rec, decided.taken, fr.entering, R);
  if (l < ctx.trips->loops.size()) ctx.trips->loops[l] = std::move(rec);
  set_large(l, record_large(decided.large, fr.entering, R));

  // States leaving the loop, with its variables replaced by what is known
  // of them when the loop ends.
  std::vector<std::pair<uint32_t, walk_state>> pending;
  pending.reserve(R.exits.size());
  for (size_t i = 0; i < R.exits.size(); ++i) {
    exit_edge& e = R.exits[i];
    const std::optional<exit_trip>& t = T[i];
    if (end.back_edge && t && choice.most && exit_cut(T[*choice.most]->most, t->least, decided, e))
      continue;  // another exit always fires first
    std::optional<exit_trip> named = t;
    if (named) name_left_residue(ctx, *named, steps);
    const var_map values = exit_values(vars, end.back_edge, named, steps);
    pending.emplace_back(e.exit_block,
                         exit_state(ctx, l, std::move(e.exit_state), values, decided.taken,
                                    decided.large));
  }
  R = solve_result{};
  cell_list& parked = fr.entering.parked;
  for (size_t i = 0; i < pending.size(); ++i) {
    cell_list& cells = pending[i].second.cells;
    if (i + 1 < pending.size()) {
      cells.append(parked);
    } else {
      parked.prepend(std::move(cells));
      cells = std::move(parked);
    }
  }
  parked = cell_list{};
  fr.entering.vars.clear();
  fr.walk.from = L.head;
  for (auto& [b, st] : pending) propagate_state(fr.walk, b, std::move(st), std::nullopt, false);
}

// Which loops entered at fr's level run only on some of its iterations (or
// calls): those whose head some followed path avoids from the level's start
// to its back edge (for the function: to a block that leaves it). A loop
// whose body never returns to its head has one iteration, which ends in an
// exit.
void solver::mark_guarded(const level_frame& fr) {
  if (fr.entered.empty()) return;
  const func& f = *ctx.func;
  // The followed edges over dense node numbers.
  using target = edge_target;
  absl::flat_hash_map<target, uint32_t> node_of;
  std::vector<target> nodes;
  auto node = [&](target x) {
    auto [it, fresh] = node_of.try_emplace(x, uint32_t(nodes.size()));
    if (fresh) nodes.push_back(x);
    return it->second;
  };
  const uint32_t start = node(target::of_block(fr.start));
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  edges.reserve(fr.walk.edges.size());
  bool back = false;
  for (const auto& [a, b] : fr.walk.edges) {
    const uint32_t na = node(target::of_block(a));
    edges.emplace_back(na, node(b));
    back |= b.to == target::kind::back;
  }
  std::vector<uint8_t> leaves(nodes.size(), 0);
  for (const auto& e : edges) leaves[e.first] = 1;
  std::vector<uint8_t> is_end(nodes.size(), 0);
  for (uint32_t k = 0; k < nodes.size(); ++k) {
    const target::kind x = nodes[k].to;
    if (x == target::kind::dropped)
      is_end[k] = 1;
    else if (!fr.walk.level)
      is_end[k] = x == target::kind::block && !leaves[k];
    else
      is_end[k] = x == (back ? target::kind::back : target::kind::exit);
  }
  // A loop is guarded when some followed path from the start to an end
  // avoids its head.
  const std::optional<std::vector<uint32_t>> always =
      must_pass(uint32_t(nodes.size()), edges, start, is_end);
  for (uint32_t m : fr.entered) {
    const uint32_t h = f.loops[m].head;
    bool found = false;
    if (h != fr.start && always) {
      auto it = node_of.find(target::of_block(h));
      found = it == node_of.end() || !std::binary_search(always->begin(), always->end(), it->second);
    }
    if (m < ctx.loop_guarded.size()) ctx.loop_guarded[m] = found;
  }
}

// The turn of the block at list position `pos`: nothing without a state;
// the head of a nested loop pushes that loop's level.
void solver::visit(level_frame& fr, size_t pos) {
  const func& f = *ctx.func;
  const uint32_t b = (*fr.list)[pos];
  auto it = fr.walk.block_states.find(b);
  if (it == fr.walk.block_states.end()) return;
  fr.walk.visited[pos] = 1;
  std::unique_ptr<walk_state> held = std::move(it->second);
  fr.walk.block_states.erase(it);
  walk_state& S = *held;
  // Only blocks of irreducible flow have registers to forget.
  if (b < ctx.retreat_defs.size() && ctx.retreat_defs[b].any()) clobber_call(ctx, S, ctx.retreat_defs[b]);
  if (b < ctx.retreat_memory.size() && ctx.retreat_memory[b]) {
    S.cells.reset_values();
    S.clobbered = true;
  }
  std::vector<uint8_t>& reached = ctx.trips->block_reached;
  if (b < reached.size()) reached[b] = 1;

  const std::optional<uint32_t> m = plan.block_loop[b];
  if (m && f.loops[*m].head == b && f.loops[*m].parent == fr.walk.level) {
    fr.entered.push_back(*m);
    fr.entering.branch_orders = S.branch_orders;
    fr.entering.value_orders = S.value_orders;
    fr.entering.branch_large = S.branch_large;
    fr.entering.value_large = S.value_large;
    walk_state W = enter_loop(fr, *m, std::move(S));
    push(*m, b, std::move(W));
    return;
  }
  const block& bl = f.blocks[b];
  const bool has_insns = bl.first <= bl.last && bl.last < f.insns.size();
  if (has_insns) {
    order_log chosen;
    ctx.log = &chosen;
    for (uint32_t i = bl.first; i <= bl.last; ++i) apply_insn(ctx, S, f.insns[i]);
    ctx.log = nullptr;
    merge_orders(S.value_orders, chosen.taken);
    S.value_large = S.value_large || chosen.large;
  }

  std::optional<unsigned> cond;
  std::optional<bool> r;
  if (has_insns) cond = jump_condition(*ctx.target, f.insns[bl.last]);
  order_log decided;
  if (cond) {
    bool wide_zero = false;
    ctx.log = &decided;
    r = eval_condition(ctx, S.flags, *cond, &wide_zero);
    ctx.log = nullptr;
    // A decision that rests only on a cancelled difference being non-zero
    // must not close a loop exit: follow both edges then.
    if (r && wide_zero && fr.walk.level) {
      const loop& L = f.loops[*fr.walk.level];
      const std::optional<uint32_t> dropped = *r ? bl.fallthrough : bl.taken;
      if (dropped && !std::binary_search(L.blocks.begin(), L.blocks.end(), *dropped)) r.reset();
    }
  }
  // A branch decided by an order between inputs: the way on rests on it,
  // and so does whatever the other edge alone would have reached. A test of
  // constants may test what a decision chose (a flag set by a comparison of
  // two inputs): the values chosen so far count as its decisions then.
  if (r) {
    auto constant = [](const opt_form& x) { return !x || x->terms.empty(); };
    if (constant(S.flags.lhs) && (S.flags.kind != flags_kind::compare || constant(S.flags.rhs))) {
      merge_orders(decided.taken, S.value_orders);
      decided.large = decided.large || S.value_large;
    }
  }
  if (r && S.flags.width == 8 && puts_field_above_value(ctx.inputs, decided.taken)) {
    r.reset();
    decided.taken.clear();
    decided.large = false;
  }
  if (r && decided.large) S.branch_large = true;
  const std::optional<uint32_t> dropped = !r ? std::nullopt : *r ? bl.fallthrough : bl.taken;
  if (r && !decided.taken.empty()) {
    merge_orders(S.branch_orders, decided.taken);
    if (dropped) note_pruned(*dropped, S, {}, false);
  } else if (r && dropped) {
    note_large_pruned(*dropped, S, false);
  }
  fr.walk.from = b;
  const bool to_taken = bl.taken && (!r || *r);
  const bool to_fallthrough = bl.fallthrough && (!r || !*r);
  // The state goes on in its box along the last edge; the taken edge of
  // a branch that goes both ways takes a copy, made in a box of its own,
  // unless it only joins the state waiting at its target.
  if (to_taken && !to_fallthrough)
    propagate_state(fr.walk, *bl.taken, std::move(held), cond, true);
  else if (to_taken && !propagate_shared(fr.walk, *bl.taken, S, cond, true))
    propagate_state(fr.walk, *bl.taken, take_state_box(fr.walk, S), cond, true);
  if (to_fallthrough) propagate_state(fr.walk, *bl.fallthrough, std::move(held), cond, false);
}

void solver::run(solve_result& result, std::optional<uint32_t> level, uint32_t start,
                 walk_state state) {
  result = solve_result{};
  push(level, start, std::move(state));
  while (!frames.empty()) {
    level_frame& fr = frames.back();
    if (fr.walk.pos < fr.list->size()) {
      const size_t pos = fr.walk.pos++;
      visit(fr, pos);
      continue;
    }
    if (!fr.walk.late.empty()) {
      auto first = std::min_element(fr.walk.late.begin(), fr.walk.late.end());
      const size_t pos = *first;
      fr.walk.late.erase(first);
      visit(fr, pos);
      continue;
    }
    mark_guarded(fr);
    solve_result done = std::move(fr.result);
    frames.pop_back();
    if (frames.empty()) {
      result = std::move(done);
      name_unreached_orders();
      break;
    }
    leave_loop(frames.back(), std::move(done));
  }
}

}  // namespace

void solve_trips(solve_result& result, walk_ctx& ctx, std::optional<uint32_t> level,
                 uint32_t start, walk_state state) {
  if (ctx.loop_guarded.size() < ctx.func->loops.size())
    ctx.loop_guarded.resize(ctx.func->loops.size(), 0);
  if (ctx.loop_large.size() < ctx.func->loops.size())
    ctx.loop_large.resize(ctx.func->loops.size(), 0);
  solver s(ctx);
  s.run(result, level, start, std::move(state));
}

}  // namespace qelt
