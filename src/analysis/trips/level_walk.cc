#include "analysis/trips/level_walk.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

#include "analysis/trips/branch_ranges.h"
#include "analysis/trips/conditions.h"
#include "binary/decode/func.h"
#include "analysis/trips/rational.h"
#include "binary/machine/reg_model.h"
#include "core/stable_order.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

// The exits of a level are gathered in a vector: it grows by moving them.
static_assert(std::is_nothrow_move_constructible_v<exit_edge>);

std::vector<std::optional<uint32_t>> block_loops(const func& f) {
  const size_t nb = f.blocks.size(), nl = f.loops.size();
  std::vector<std::optional<uint32_t>> of(nb);
  bool empty_blocks = false;
  for (uint32_t b = 0; b < nb; ++b) {
    const block& bl = f.blocks[b];
    if (bl.first <= bl.last && bl.first < f.insns.size()) {
      const std::optional<uint32_t> l = f.insns[bl.first].innermost_loop;
      if (l && *l < nl) of[b] = l;
    } else {
      empty_blocks = true;
    }
  }
  // An empty block has no first instruction to ask: one pass over the
  // loops' block lists finds the deepest holding each.
  if (empty_blocks)
    for (uint32_t l = 0; l < nl; ++l)
      for (uint32_t b : f.loops[l].blocks) {
        if (b >= nb) continue;
        const block& bl = f.blocks[b];
        if (bl.first <= bl.last && bl.first < f.insns.size()) continue;
        if (!of[b] || f.loops[l].depth > f.loops[*of[b]].depth) of[b] = l;
      }
  return of;
}

namespace {

// Whether the instruction puts the address of a stack slot into a register
// other than the stack pointer: an LEA from the stack or frame pointer, or a
// copy of the stack pointer's value.
bool takes_frame_address(const reg_model& rm, const insn& in) {
  const int sp = int(rm.sp), fp = rm.fp;
  if (in.has(insn_flag::lea)) return in.base == sp || (fp >= 0 && in.base == fp);
  if (in.has(insn_flag::push_pop | insn_flag::call | insn_flag::ret)) return false;
  // The stack or frame pointer's value used as an operand (not as the base
  // of a memory operand) by an instruction that writes a general register
  // or memory.
  reg_set others = in.defs;
  others.reset(rm.sp);
  bool writes = in.has(insn_flag::store);
  for (unsigned u : others)
    if (u < rm.unit_count() && rm.unit_classes[u] == reg_class::gpr) writes = true;
  if (!writes) return false;
  int seen_base = in.has_memory ? in.base : -1, seen_index = in.has_memory ? in.index : -1;
  for (const llvm::MCOperand& op : in.inst) {
    if (!op.isReg()) continue;
    const int u = rm.unit_of(op.getReg());
    if (u != sp && !(fp >= 0 && u == fp)) continue;
    // The memory operand's own base and index registers are not values.
    if (u == seen_base) {
      seen_base = -2;
      continue;
    }
    if (u == seen_index) {
      seen_index = -2;
      continue;
    }
    return true;
  }
  return false;
}

// The blocks of each level in visiting order (a loop's head also in its
// parent's level) and each block's place in them.
void plan_levels(const func& f, walk_plan& p) {
  const size_t nb = f.blocks.size(), nl = f.loops.size();
  p.block_loop = block_loops(f);
  p.levels.resize(nl + 1);
  // Each level's list is made at its size at once: the function's level
  // alone would otherwise grow a dozen times in a large function.
  if (nl == 0) {
    p.levels[0].reserve(nb);
  } else {
    std::vector<uint32_t> sizes(nl + 1, 0);
    for (uint32_t b = 0; b < nb; ++b) {
      const std::optional<uint32_t> m = p.block_loop[b];
      ++sizes[m ? *m + 1 : 0];
      if (m && f.loops[*m].head == b) {
        const std::optional<uint32_t> up = f.loops[*m].parent;
        ++sizes[up && *up < nl ? *up + 1 : 0];
      }
    }
    for (size_t lv = 0; lv <= nl; ++lv) p.levels[lv].reserve(sizes[lv]);
  }
  for (uint32_t b = 0; b < nb; ++b) {
    const std::optional<uint32_t> m = p.block_loop[b];
    p.levels[m ? *m + 1 : 0].push_back(b);
    if (m && f.loops[*m].head == b) {
      const std::optional<uint32_t> up = f.loops[*m].parent;
      p.levels[up && *up < nl ? *up + 1 : 0].push_back(b);
    }
  }
  auto key = [&](uint32_t b) { return b < f.block_order.size() ? f.block_order[b] : b; };
  p.own_pos.assign(nb, 0);
  p.parent_pos.assign(nb, 0);
  for (size_t lv = 0; lv < p.levels.size(); ++lv) {
    std::vector<uint32_t>& list = p.levels[lv];
    std::sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) {
      return std::pair(key(a), a) < std::pair(key(b), b);
    });
    for (uint32_t i = 0; i < list.size(); ++i) {
      const std::optional<uint32_t> m = p.block_loop[list[i]];
      (size_t(m ? *m + 1 : 0) == lv ? p.own_pos : p.parent_pos)[list[i]] = i;
    }
  }
}

// Preorder of the loop tree (iteratively: nests may be deep).
void number_loop_tree(const func& f, walk_plan& p) {
  const size_t nl = f.loops.size();
  p.loop_pre.assign(nl, 0);
  p.loop_post.assign(nl, 0);
  std::vector<std::vector<uint32_t>> children(nl);
  std::vector<uint32_t> roots;
  for (uint32_t l = 0; l < nl; ++l) {
    const std::optional<uint32_t> up = f.loops[l].parent;
    (up && *up < nl ? children[*up] : roots).push_back(l);
  }
  uint32_t next = 0;
  std::vector<std::pair<uint32_t, size_t>> stack;
  for (uint32_t r : roots) {
    stack.emplace_back(r, 0);
    p.loop_pre[r] = next++;
    while (!stack.empty()) {
      auto& [l, i] = stack.back();
      if (i < children[l].size()) {
        const uint32_t c = children[l][i++];
        p.loop_pre[c] = next++;
        stack.emplace_back(c, 0);
      } else {
        p.loop_post[l] = next - 1;
        stack.pop_back();
      }
    }
  }
}

// How each loop's own stores address memory, before the nests add up.
struct own_store_ways {
  std::vector<reg_set> bases;
  std::vector<uint8_t> indexed, odd;
};

// What each loop's own instructions write, call and take of the frame, the
// registers its memory operands use and their sites, and its stores: one
// pass over the instructions (p's loop tree numbered first).
own_store_ways note_own_effects(const func& f, const reg_model& rm, walk_plan& p) {
  const size_t nl = f.loops.size();
  p.loop_defs.assign(nl, reg_set{});
  p.loop_calls.assign(nl, 0);
  p.loop_takes_frame_address.assign(nl, 0);
  p.loop_bases.assign(nl, reg_set{});
  p.loop_indexed.assign(nl, reg_set{});
  p.loop_stack_ops.assign(nl, 0);
  p.own_stores.assign(nl, {});
  p.nest_store_bases.assign(nl, reg_set{});
  p.nest_store_indexed.assign(nl, 0);
  p.nest_store_odd.assign(nl, 0);
  own_store_ways own{std::vector<reg_set>(nl), std::vector<uint8_t>(nl, 0), std::vector<uint8_t>(nl, 0)};
  // Without loops no instruction has one to note (most functions).
  if (nl == 0) return own;
  for (uint32_t i = 0; i < f.insns.size(); ++i) {
    const insn& in = f.insns[i];
    if (!in.innermost_loop || *in.innermost_loop >= nl) continue;
    const uint32_t l = *in.innermost_loop;
    p.loop_defs[l] |= in.defs;
    p.loop_calls[l] |= in.has(insn_flag::call);
    p.loop_takes_frame_address[l] |= takes_frame_address(rm, in);

    if (in.has(insn_flag::push_pop) || in.segment_override) p.loop_stack_ops[l] = 1;
    if (in.has_memory && !in.has(insn_flag::lea) && !in.rip_relative && in.base >= 0) {
      if (in.index >= 0) {
        p.loop_indexed[l].set(unsigned(in.base));
        p.loop_indexed[l].set(unsigned(in.index));
      } else {
        p.loop_bases[l].set(unsigned(in.base));
        // An unknown access size counts as the widest access.
        p.sites.push_back({in.base, in.displacement, in.access_size ? in.access_size : uint8_t(64),
                           p.loop_pre[l]});
      }
    }

    if (!in.has(insn_flag::store) || in.has(insn_flag::call | insn_flag::push_pop) ||
        !in.has_memory)
      continue;
    p.own_stores[l].push_back(i);
    if (in.rip_relative || in.base < 0 || in.segment_override || in.access_size == 0)
      own.odd[l] = 1;
    else if (in.index >= 0)
      own.indexed[l] = 1;
    else {
      own.bases[l].set(unsigned(in.base));
      p.store_sites.push_back({in.base, in.displacement, in.access_size, p.loop_pre[l]});
    }
  }
  return own;
}

// Both site lists by place, and copies of them by base and loop.
void sort_sites(walk_plan& p) {
  auto by_place = [](const walk_plan::access_site& a, const walk_plan::access_site& b) {
    return std::tie(a.base, a.disp, a.width, a.loop_pre) <
           std::tie(b.base, b.disp, b.width, b.loop_pre);
  };
  auto by_loop = [](const walk_plan::access_site& a, const walk_plan::access_site& b) {
    return std::tie(a.base, a.loop_pre, a.disp, a.width) <
           std::tie(b.base, b.loop_pre, b.disp, b.width);
  };
  p.sites_by_loop = p.sites;
  std::sort(p.sites_by_loop.begin(), p.sites_by_loop.end(), by_loop);
  p.store_sites_by_loop = p.store_sites;
  std::sort(p.store_sites_by_loop.begin(), p.store_sites_by_loop.end(), by_loop);
  std::sort(p.sites.begin(), p.sites.end(), by_place);
  std::sort(p.store_sites.begin(), p.store_sites.end(), by_place);
}

// Each loop's facts grow by those of the loops nested in it, deepest first.
void add_up_nests(const func& f, const own_store_ways& own, walk_plan& p) {
  const size_t nl = f.loops.size();
  std::vector<uint32_t> deepest_first(nl);
  for (uint32_t l = 0; l < nl; ++l) deepest_first[l] = l;
  stable_sort_by(deepest_first,
                 [&](uint32_t a, uint32_t b) { return f.loops[a].depth > f.loops[b].depth; });
  for (uint32_t l : deepest_first) {
    const std::optional<uint32_t> up = f.loops[l].parent;
    if (!up || *up >= nl) continue;
    p.loop_defs[*up] |= p.loop_defs[l];
    p.loop_calls[*up] |= p.loop_calls[l];
    p.loop_takes_frame_address[*up] |= p.loop_takes_frame_address[l];
    p.loop_bases[*up] |= p.loop_bases[l];
    p.loop_indexed[*up] |= p.loop_indexed[l];
    p.loop_stack_ops[*up] |= p.loop_stack_ops[l];
    p.nest_store_bases[*up] |= p.nest_store_bases[l] | own.bases[l];
    p.nest_store_indexed[*up] |= p.nest_store_indexed[l] | own.indexed[l];
    p.nest_store_odd[*up] |= p.nest_store_odd[l] | own.odd[l];
  }
}

}  // namespace

walk_plan make_walk_plan(const walk_ctx& ctx) {
  const func& f = *ctx.func;
  walk_plan p;
  plan_levels(f, p);
  number_loop_tree(f, p);
  const own_store_ways own = note_own_effects(f, *ctx.reg_model, p);
  sort_sites(p);
  add_up_nests(f, own, p);
  return p;
}

namespace {

// Whether a memory operand in loop l or a loop nested in it, through
// `base` without an index (among `sites`), meets the bytes [disp, disp +
// width) off the base.
bool nest_touches(const walk_plan& plan, const std::vector<walk_plan::access_site>& sites,
                  uint32_t l, unsigned base, int64_t disp, unsigned width) {
  const int128 from = int128(disp) - 64;
  auto it = std::lower_bound(sites.begin(), sites.end(), from,
                             [&](const walk_plan::access_site& a, int128 d) {
                               return a.base < int(base) || (a.base == int(base) && a.disp < d);
                             });
  // One run per displacement and width, sorted by loop: a binary search
  // finds whether one of l's nest is in it.
  while (it != sites.end() && it->base == int(base) && int128(it->disp) < int128(disp) + width) {
    auto run_end = it;
    while (run_end != sites.end() && run_end->base == it->base && run_end->disp == it->disp &&
           run_end->width == it->width)
      ++run_end;
    if (int128(disp) < int128(it->disp) + it->width) {
      auto in = std::lower_bound(it, run_end, plan.loop_pre[l],
                                 [](const walk_plan::access_site& a, uint32_t pre) {
                                   return a.loop_pre < pre;
                                 });
      if (in != run_end && in->loop_pre <= plan.loop_post[l]) return true;
    }
    it = run_end;
  }
  return false;
}

// The sites in loop l or a loop nested in it through `base` (among
// `by_loop`, one of the plan's lists by loop).
std::span<const walk_plan::access_site> nest_sites(const walk_plan& plan,
                                                   const std::vector<walk_plan::access_site>& by_loop,
                                                   uint32_t l, unsigned base) {
  auto before = [](const walk_plan::access_site& a, std::pair<int, uint32_t> key) {
    return std::pair(int(a.base), a.loop_pre) < key;
  };
  auto from = std::lower_bound(by_loop.begin(), by_loop.end(),
                               std::pair(int(base), plan.loop_pre[l]), before);
  auto to = std::lower_bound(from, by_loop.end(), std::pair(int(base), plan.loop_post[l] + 1),
                             before);
  return {from, to};
}

}  // namespace

void nest_met_cells(const walk_plan& plan, const std::vector<walk_plan::access_site>& sites,
                    const std::vector<walk_plan::access_site>& by_loop, uint32_t l, unsigned base,
                    const sym_form& at, const cell_list& cells, std::vector<uint32_t>& out) {
  out.clear();
  // The offset of a cell from the base, when nest_touches can take it.
  auto offset = [&](const mem_cell& c) -> std::optional<int64_t> {
    const sym_form& a = c.address;
    if (!(a.terms == at.terms) || !(a.lo == a.hi && a.lo.den == 1) || c.width == 0)
      return std::nullopt;
    const int128 off = int128(a.lo.num) - at.lo.num;
    if (off < INT64_MIN + 64 || off > INT64_MAX - 64) return std::nullopt;
    return int64_t(off);
  };
  const std::span<const walk_plan::access_site> nest = nest_sites(plan, by_loop, l, base);
  // A cell costs nest_touches a few binary searches; a site costs a lookup
  // in the cells' index, or a scan of a short list.
  bool by_site = nest.size() < 16 || nest.size() < 2 * cells.size();
  for (const walk_plan::access_site& s : nest) {
    const int128 a = int128(at.lo.num) + s.disp;
    by_site &= a >= INT64_MIN && a <= int128(INT64_MAX) - 256;
  }
  if (!by_site) {
    for (uint32_t i = 0; i < cells.size(); ++i)
      if (const std::optional<int64_t> off = offset(cells[i]))
        if (nest_touches(plan, sites, l, base, *off, cells[i].width)) out.push_back(i);
    return;
  }
  llvm::SmallVector<uint32_t, 8> hit;
  for (const walk_plan::access_site& s : nest) {
    cells.meeting(at, int64_t(int128(at.lo.num) + s.disp), s.width, hit);
    for (uint32_t i : hit) {
      const std::optional<int64_t> off = offset(cells[i]);
      // As nest_touches looks: sites from 64 bytes below the cell.
      if (off && int128(s.disp) >= int128(*off) - 64 && int128(s.disp) < int128(*off) + cells[i].width &&
          int128(*off) < int128(s.disp) + s.width)
        out.push_back(i);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

namespace {

// Whether block b is walked at this level: it lies directly in the level
// loop (absent: the function), or it is the head of a loop nested directly
// in it.
bool at_level(const walk_plan& plan, const func& f, std::optional<uint32_t> level, uint32_t b) {
  if (b >= plan.block_loop.size()) return false;
  const std::optional<uint32_t> m = plan.block_loop[b];
  if (m == level) return true;
  return m && f.loops[*m].head == b && f.loops[*m].parent == level;
}

// The position of block b in the list of the walk's level.
uint32_t level_position(const level_walk& walk, uint32_t b) {
  return walk.plan->block_loop[b] == walk.level ? walk.plan->own_pos[b] : walk.plan->parent_pos[b];
}

// exit_when of an edge leaving after a conditional jump with condition code
// cond, its taken (true) or fall-through edge.
std::optional<uint8_t> exit_orderings(const flags_record& flags, std::optional<unsigned> cond,
                                      bool taken) {
  using namespace ordering;
  if (!cond || flags.kind == flags_kind::none || *cond < 2 || *cond > 15) return std::nullopt;
  constexpr int absent = -1;
  // Per even code 2..14 and flags kind compare, logic, arith: the orderings
  // for which the even code holds.
  static constexpr int table[7][3] = {
      {less, 0, absent},                          // B
      {equal, equal, equal},                      // E
      {less | equal, equal, absent},              // BE
      {less, less, less},                         // S
      {absent, absent, absent},                   // P
      {less, less, less},                         // L
      {less | equal, less | equal, less | equal}  // LE
  };
  const int col = flags.kind == flags_kind::compare ? 0 : flags.kind == flags_kind::logic ? 1 : 2;
  const int cell = table[*cond / 2 - 1][col];
  if (cell == absent) return std::nullopt;
  uint8_t holds = uint8_t(cell);
  if (*cond & 1) holds = uint8_t(all & ~holds);
  return taken ? holds : uint8_t(all & ~holds);
}

}  // namespace

namespace {

// A block of the level reached after its turn went by without a state is
// visited late, once.
void queue_late(level_walk& walk, uint32_t to_block) {
  const uint32_t p = level_position(walk, to_block);
  if (p < walk.pos && p < walk.visited.size() && walk.visited[p] == 0) {
    walk.visited[p] = 2;
    walk.late.push_back(p);
  }
}

// Both ways of propagate_state: `box`, when given, holds `state`.
void propagate_held(level_walk& walk, uint32_t to_block, walk_state& state,
                    std::unique_ptr<walk_state>* box, std::optional<unsigned> cond, bool taken) {
  const func& f = *walk.ctx->func;
  auto record = [&](edge_target to) { walk.edges.emplace_back(walk.from, to); };
  if (walk.level) {
    const loop& l = f.loops[*walk.level];
    if (to_block == l.head) {
      record(edge_target::back());
      std::optional<walk_state>& back = walk.result->back_edge;
      if (back)
        join_into(*back, state, walk.ctx);
      else
        back = std::move(state);
      return;
    }
    if (!std::binary_search(l.blocks.begin(), l.blocks.end(), to_block)) {
      record(edge_target::exit());
      // The exit's count reads a compare's operands: a carry test of an
      // ADD r, -k is one.
      if (unsigned c = cond.value_or(0); cond && carry_as_compare(state.flags, c)) cond = c;
      // Leaving when a TEST of two condition bytes gives zero is leaving when
      // either condition fails: one exit for each, and the loop takes the
      // first that fires.
      if (state.flags.both && cond && (*cond == 4 || *cond == 5) && taken == (*cond == 4)) {
        const std::shared_ptr<const setcc_pair> both = state.flags.both;
        for (const setcc_source& c : both->sources) {
          walk_state one = state;
          one.flags = c.flags;
          unsigned code = c.cc;
          carry_as_compare(one.flags, code);
          const bool unsigned_one = code / 2 == 1 || code / 2 == 3;
          std::optional<uint8_t> when = exit_orderings(one.flags, code, false);
          walk.result->exits.emplace_back(to_block, std::move(one), when, unsigned_one, walk.from);
        }
        return;
      }
      const bool unsigned_test = cond && (*cond / 2 == 1 || *cond / 2 == 3);
      std::optional<uint8_t> when = exit_orderings(state.flags, cond, taken);
      walk.result->exits.emplace_back(to_block, std::move(state), when, unsigned_test, walk.from);
      return;
    }
  }
  if (to_block >= f.blocks.size() || !at_level(*walk.plan, f, walk.level, to_block)) {
    record(edge_target::dropped());
    return;
  }
  record(edge_target::of_block(to_block));
  if (cond)
    narrow_to_branch(*walk.ctx, state, exit_orderings(state.flags, cond, taken), walk.from,
                     *cond / 2 == 1 || *cond / 2 == 3);
  auto it = walk.block_states.find(to_block);
  if (it == walk.block_states.end())
    walk.block_states.emplace(to_block, box ? std::move(*box)
                                            : std::make_unique<walk_state>(std::move(state)));
  else
    join_into(*it->second, state, walk.ctx, f.blocks[to_block].first + 1);
  queue_late(walk, to_block);
}

}  // namespace

void propagate_state(level_walk& walk, uint32_t to_block, walk_state&& state,
                     std::optional<unsigned> cond, bool taken) {
  propagate_held(walk, to_block, state, nullptr, cond, taken);
}

bool propagate_shared(level_walk& walk, uint32_t to_block, const walk_state& state,
                      std::optional<unsigned> cond, bool taken) {
  const func& f = *walk.ctx->func;
  if (walk.level) {
    const loop& l = f.loops[*walk.level];
    if (to_block == l.head) {
      std::optional<walk_state>& back = walk.result->back_edge;
      if (!back) return false;
      walk.edges.emplace_back(walk.from, edge_target::back());
      join_into(*back, state, walk.ctx);
      return true;
    }
    if (!std::binary_search(l.blocks.begin(), l.blocks.end(), to_block)) return false;  // an exit
  }
  if (to_block >= f.blocks.size() || !at_level(*walk.plan, f, walk.level, to_block)) {
    walk.edges.emplace_back(walk.from, edge_target::dropped());
    return true;
  }
  auto it = walk.block_states.find(to_block);
  if (it == walk.block_states.end()) return false;
  if (cond && branch_narrows(*walk.ctx, state, exit_orderings(state.flags, cond, taken), walk.from,
                             *cond / 2 == 1 || *cond / 2 == 3))
    return false;
  walk.edges.emplace_back(walk.from, edge_target::of_block(to_block));
  join_into(*it->second, state, walk.ctx, f.blocks[to_block].first + 1);
  queue_late(walk, to_block);
  return true;
}

void propagate_state(level_walk& walk, uint32_t to_block, std::unique_ptr<walk_state> state,
                     std::optional<unsigned> cond, bool taken) {
  walk_state& s = *state;
  propagate_held(walk, to_block, s, &state, cond, taken);
  // A few spares cover the branches of a walk. Their lists are emptied now:
  // no spare keeps a cell shared (which would make a live state copy it to
  // change it), and a copy into an empty list with room builds its elements
  // in place rather than assigning one form over another.
  if (state && walk.spare_boxes && walk.spare_boxes->size() < 8) {
    walk_state& w = *state;
    w.regs.reset_all();
    w.origin.clear();
    w.cells.clear();
    w.branch_orders.clear();
    w.value_orders.clear();
    w.conditions.clear();
    w.known_residues.clear();
    walk.spare_boxes->push_back(std::move(state));
  }
}

std::unique_ptr<walk_state> take_state_box(level_walk& walk, const walk_state& state) {
  if (!walk.spare_boxes || walk.spare_boxes->empty()) return std::make_unique<walk_state>(state);
  std::unique_ptr<walk_state> box = std::move(walk.spare_boxes->back());
  walk.spare_boxes->pop_back();
  *box = state;
  return box;
}

}  // namespace qelt
