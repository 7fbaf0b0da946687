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

walk_state join_states(const walk_state& a, const walk_state& b, walk_ctx* ctx) {
  walk_state r;
  const size_t n = std::min(a.regs.size(), b.regs.size());
  r.regs.resize(n);
  residue_joins joins;
  auto join = [&](const opt_form& x, const opt_form& y) {
    return ctx ? join_with_residues(*ctx, x, y, joins) : join_forms(x, y);
  };
  for (size_t i = 0; i < n; ++i) r.regs[i] = join(a.regs[i], b.regs[i]);
  r.origin.resize(std::min(a.origin.size(), b.origin.size()));
  for (size_t i = 0; i < r.origin.size(); ++i)
    if (!r.regs[i]) r.origin[i] = !a.regs[i] && a.origin[i] ? a.origin[i] : b.origin[i];
  if (a.flags == b.flags) {
    r.flags = a.flags;
    r.flags_origin = a.flags_origin;
  } else {
    r.flags_origin = a.flags_origin ? a.flags_origin : b.flags_origin;
  }
  r.flags_from = a.flags_from == b.flags_from ? a.flags_from : 0;
  r.narrow = a.narrow | b.narrow;
  r.clobbered = a.clobbered || b.clobbered;
  r.frame_escaped = a.frame_escaped || b.frame_escaped;
  r.branch_orders = a.branch_orders;
  merge_orders(r.branch_orders, b.branch_orders);
  r.value_orders = a.value_orders;
  merge_orders(r.value_orders, b.value_orders);
  r.branch_large = a.branch_large || b.branch_large;
  r.value_large = a.value_large || b.value_large;
  // A cell that only one path wrote is kept with an unknown value: the memory
  // was written on that path, so its entry contents are no longer certain.
  r.cells = cell_list::join(a.cells, b.cells, join);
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
