#include "analysis/trips/loop_stores.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/memory.h"
#include "binary/decode/func.h"

namespace qelt {

namespace {

// The slots met so far, each address once.
struct slot_set {
  std::vector<store_slot>& slots;
  absl::flat_hash_set<size_t> hashes;

  void add(const sym_form& a, uint8_t width) {
    const size_t h = address_hash(a);
    if (hashes.contains(h) &&
        std::any_of(slots.begin(), slots.end(), [&](const store_slot& s) { return s.address == a; }))
      return;
    hashes.insert(h);
    slots.push_back({a, width});
  }
};

// The store sites of plan.store_sites through unit u from displacement
// `from` on, as one run ending where the unit's sites end.
std::vector<walk_plan::access_site>::const_iterator sites_from(const walk_plan& plan, unsigned u,
                                                                int128 from) {
  const std::vector<walk_plan::access_site>& st = plan.store_sites;
  return std::lower_bound(st.begin(), st.end(), from, [&](const walk_plan::access_site& s, int128 d) {
    return s.base < int(u) || (s.base == int(u) && s.disp < d);
  });
}

// The loop's own stores, one by one: through an address the loop moves, the
// model's untracked store; to an address of no fixed form, the frame's or
// other memory's; to a fixed tracked address, a slot.
void note_own_stores(const walk_ctx& ctx, const walk_plan& plan, uint32_t l, const walk_state& E,
                loop_stores& out, slot_set& slots) {
  const func& f = *ctx.func;
  const reg_set& D = plan.loop_defs[l];
  for (uint32_t i : plan.own_stores[l]) {
    const insn& in = f.insns[i];
    if (D.test_opt(in.base) || D.test_opt(in.index)) {
      out.broad = true;
      continue;
    }
    const opt_form A = address_form(E, in);
    const bool stack = A && is_stack_address(ctx.rsp_input, ctx.align_input, A->terms);
    const bool tracked = A && !A->terms.empty() && A->lo == A->hi && A->lo.den == 1 &&
                         !any_per_iteration(ctx.inputs, *A) && in.access_size != 0;
    if (!tracked)
      (stack ? out.frame : out.broad) = true;
    else
      slots.add(*A, in.access_size);
  }
}

// The stores of the loops nested in it, by the registers they store
// through: through a pointer they write memory broadly; into the frame they
// make a variable of each slot written before the loop that one of them
// rewrites (a slot that holds nothing yet reads as unknown anyway, and the
// nested loop makes it its own variable), and unknown what one of them
// rewrites in part.
void note_nest_stores(const walk_ctx& ctx, const walk_plan& plan, uint32_t l, const walk_state& E,
                 loop_stores& out, slot_set& slots) {
  const reg_model& rm = *ctx.reg_model;
  const reg_set& D = plan.loop_defs[l];
  auto in_nest = [&](const walk_plan::access_site& s) {
    return s.loop_pre >= plan.loop_pre[l] && s.loop_pre <= plan.loop_post[l];
  };
  std::vector<uint32_t> met;
  for (unsigned u : plan.nest_store_bases[l]) {
    if (u >= rm.unit_count()) continue;
    const opt_form& b = E.regs[u];
    if (D.test(u) || !b || E.narrow.test(u) || b->terms.empty() || any_per_iteration(ctx.inputs, *b) ||
        !is_stack_address(ctx.rsp_input, ctx.align_input, b->terms)) {
      out.broad = true;
      continue;
    }
    if (!(b->lo == b->hi && b->lo.den == 1)) {
      out.frame = true;
      continue;
    }
    const auto end = plan.store_sites.end();
    // Above the return address the caller's arguments read as entry
    // inputs, cell or not: every slot a nested loop stores there is a
    // variable.
    if (b->terms.size() == 1)
      for (auto at = sites_from(plan, u, int128(return_address_size) - b->lo.num);
           at != end && at->base == int(u); ++at)
        if (in_nest(*at))
          if (const opt_form A = add_forms(*b, const_form(at->disp))) slots.add(*A, at->width);
    nest_met_cells(plan, plan.store_sites, plan.store_sites_by_loop, l, u, *b, E.cells, met);
    for (uint32_t k : met) {
      const mem_cell& c = E.cells[k];
      const int128 off = int128(c.address.lo.num) - b->lo.num;
      // Rewritten exactly (same offset and width) somewhere: a variable.
      bool exact = false;
      for (auto at = sites_from(plan, u, off); at != end && at->base == int(u) && at->disp == int64_t(off);
           ++at)
        exact |= at->width == c.width && in_nest(*at);
      if (exact)
        slots.add(c.address, c.width);
      else
        out.partly.push_back(k);
    }
  }
}

// A call in the loop may write the frame once a frame address reaches it:
// one escaped, the loop takes one, or a register but the stack pointer
// holds one.
bool call_reaches_frame(const walk_ctx& ctx, const walk_plan& plan, uint32_t l, const walk_state& E) {
  const reg_model& rm = *ctx.reg_model;
  if (E.frame_escaped || plan.loop_takes_frame_address[l]) return true;
  for (unsigned u = 0; u < rm.unit_count(); ++u)
    if (u != rm.sp && E.regs[u] && is_stack_address(ctx.rsp_input, ctx.align_input, E.regs[u]->terms))
      return true;
  return false;
}

}  // namespace

loop_stores classify_loop_stores(const walk_ctx& ctx, const walk_plan& plan, uint32_t l,
                                 const walk_state& E) {
  loop_stores out;
  out.broad = plan.loop_calls[l] || plan.nest_store_odd[l] || plan.nest_store_indexed[l];
  slot_set slots{out.slots, {}};
  note_own_stores(ctx, plan, l, E, out, slots);
  note_nest_stores(ctx, plan, l, E, out, slots);
  if (plan.loop_calls[l] && !out.frame) out.frame = call_reaches_frame(ctx, plan, l, E);
  return out;
}

}  // namespace qelt
