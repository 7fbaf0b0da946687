#include "analysis/trips/walk_ctx.h"

#include "analysis/trips/rational.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace qelt {

uint32_t add_input(walk_ctx& ctx, sym_input input) {
  ctx.inputs.push_back(std::move(input));
  return uint32_t(ctx.inputs.size() - 1);
}

opt_form input_value(uint32_t id) {
  sym_form f;
  f.terms.push_back({id, rational{1, 1}});
  return f;
}

void merge_orders(std::vector<input_order>& to, std::span<const input_order> from) {
  for (const input_order& o : from) {
    const auto held = std::find_if(to.begin(), to.end(), [&](const input_order& x) {
      return x.smaller == o.smaller && x.larger == o.larger;
    });
    if (held == to.end()) {
      to.push_back(o);
    } else if (rational_less(held->factor, o.factor)) {
      // 3·n < m takes n < m with it: the larger multiple is the order.
      held->factor = o.factor;
      held->larger_first = o.larger_first;
    }
  }
}

void note_order(order_log* log, const input_order& o) {
  if (log) merge_orders(log->taken, std::span<const input_order>(&o, 1));
}

bool input_later(std::span<const sym_input> inputs, uint32_t a, uint32_t b) {
  if (a >= inputs.size() || b >= inputs.size()) return a > b;
  const sym_input& x = inputs[a];
  const sym_input& y = inputs[b];
  return std::tie(x.order_class, x.order_pos, x.order_offset, a) >
         std::tie(y.order_class, y.order_pos, y.order_offset, b);
}

}  // namespace qelt
