#include "analysis/trips/walk_state.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "analysis/trips/form_ops.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

walk_state empty_state(const walk_ctx& ctx) {
  walk_state s;
  s.regs.resize(2 * ctx.reg_model->unit_count());
  s.origin.resize(ctx.reg_model->unit_count());
  return s;
}

namespace {

size_t cell_key(const mem_cell& c) { return absl::HashOf(address_hash(c.address), c.width); }

}  // namespace

void set_register_form(const walk_ctx& ctx, walk_state& s, unsigned u, opt_form v) {
  const size_t n = ctx.reg_model->unit_count();
  if (u >= n || s.regs.size() < 2 * n) return;
  s.regs[u] = std::move(v);
  s.regs[n + u].reset();
  s.narrow.reset(u);
}

walk_state join_states(const walk_state& a, const walk_state& b) {
  walk_state r;
  const size_t n = std::min(a.regs.size(), b.regs.size());
  r.regs.resize(n);
  for (size_t i = 0; i < n; ++i) r.regs[i] = join_forms(a.regs[i], b.regs[i]);
  r.origin.resize(std::min(a.origin.size(), b.origin.size()));
  for (size_t i = 0; i < r.origin.size(); ++i)
    if (!r.regs[i]) r.origin[i] = !a.regs[i] && a.origin[i] ? a.origin[i] : b.origin[i];
  if (a.flags == b.flags) {
    r.flags = a.flags;
    r.flags_origin = a.flags_origin;
  } else {
    r.flags_origin = a.flags_origin ? a.flags_origin : b.flags_origin;
  }
  r.narrow = a.narrow | b.narrow;
  r.clobbered = a.clobbered || b.clobbered;
  r.frame_escaped = a.frame_escaped || b.frame_escaped;
  // A cell that only one path wrote is kept with an unknown value: the memory
  // was written on that path, so its entry contents are no longer certain.
  // Partners are found through a table of b's cells by address and width.
  absl::flat_hash_map<size_t, llvm::SmallVector<uint32_t, 1>> b_cells;
  b_cells.reserve(b.cells.size());
  for (uint32_t j = 0; j < b.cells.size(); ++j)
    b_cells[cell_key(b.cells[j])].push_back(j);
  std::vector<bool> b_paired(b.cells.size(), false);
  r.cells.reserve(std::max(a.cells.size(), b.cells.size()));
  for (const mem_cell& x : a.cells) {
    bool paired = false;
    if (auto it = b_cells.find(cell_key(x)); it != b_cells.end())
      for (uint32_t j : it->second) {
        const mem_cell& y = b.cells[j];
        if (x.width != y.width || !same_address(x.address, y.address)) continue;
        r.cells.push_back({x.address, x.width, join_forms(x.value, y.value)});
        paired = true;
        b_paired[j] = true;
      }
    if (!paired) r.cells.push_back({x.address, x.width, std::nullopt});
  }
  for (size_t j = 0; j < b.cells.size(); ++j)
    if (!b_paired[j]) r.cells.push_back({b.cells[j].address, b.cells[j].width, std::nullopt});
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
