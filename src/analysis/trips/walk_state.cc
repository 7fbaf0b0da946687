#include "analysis/trips/walk_state.h"

#include <algorithm>
#include <utility>

#include "analysis/trips/form_ops.h"
#include "analysis/trips/residues.h"

namespace qelt {

walk_state empty_state(const walk_ctx& ctx) {
  walk_state s;
  s.regs.resize(2 * ctx.reg_model->unit_count());
  s.origin.resize(ctx.reg_model->unit_count());
  return s;
}


void set_register_form(const walk_ctx& ctx, walk_state& s, unsigned u, opt_form v) {
  const size_t n = ctx.reg_model->unit_count();
  if (u >= n || s.regs.size() < 2 * n) return;
  s.regs[u] = std::move(v);
  s.regs[n + u].reset();
  s.narrow.reset(u);
  std::erase_if(s.conditions, [u](const setcc_source& c) { return c.unit == u; });
}

void join_into(walk_state& a, const walk_state& b, walk_ctx* ctx) {
  const size_t n = std::min(a.regs.size(), b.regs.size());
  a.regs.resize(n);
  a.origin.resize(std::min(a.origin.size(), b.origin.size()));
  residue_joins joins;
  auto join = [&](const opt_form& x, const opt_form& y) {
    return ctx ? join_with_residues(*ctx, x, y, joins) : join_forms(x, y);
  };
  for (size_t i = 0; i < n; ++i) {
    opt_form v = join(a.regs[i], b.regs[i]);
    // The origin reads what a held before the join.
    if (i < a.origin.size())
      a.origin[i] = v ? 0 : !a.regs[i] && a.origin[i] ? a.origin[i] : b.origin[i];
    a.regs[i] = std::move(v);
  }
  if (!(a.flags == b.flags)) {
    a.flags = flags_record{};
    if (!a.flags_origin) a.flags_origin = b.flags_origin;
  }
  if (a.flags_from != b.flags_from) a.flags_from = 0;
  a.narrow = a.narrow | b.narrow;
  a.clobbered = a.clobbered || b.clobbered;
  a.frame_escaped = a.frame_escaped || b.frame_escaped;
  merge_orders(a.branch_orders, b.branch_orders);
  merge_orders(a.value_orders, b.value_orders);
  a.conditions.clear();
  // A cell that only one path wrote is kept with an unknown value: the memory
  // was written on that path, so its entry contents are no longer certain.
  cell_list::join_into(a.cells, b.cells, join);
}

walk_state join_states(const walk_state& a, const walk_state& b, walk_ctx* ctx) {
  walk_state r = a;
  join_into(r, b, ctx);
  return r;
}

void clobber_call(const walk_ctx& ctx, walk_state& s, const reg_set& set) {
  const reg_model& rm = *ctx.reg_model;
  for (unsigned u : set) {
    if (u >= rm.unit_count()) continue;
    if (rm.unit_classes[u] == reg_class::flags)
      s.flags = flags_record{};
    else
      set_register_form(ctx, s, u, std::nullopt);
  }
}

}  // namespace qelt
