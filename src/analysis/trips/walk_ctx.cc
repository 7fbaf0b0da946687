/*
 * Keeps lists of orders between inputs without redundant entries, and answers questions about
 * inputs from their flags and places. A decision's order goes through note_order to merge_orders,
 * which join_into also uses to unite the lists of two meeting paths. The predicates just read the
 * input list, and treat an id beyond it as carrying no flag.
 */
#include "analysis/trips/walk_ctx.h"

#include "analysis/trips/rational.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace qelt {

namespace {

// Whether two orders weigh the same inputs against the same larger one.
bool same_inputs(const input_order& a, const input_order& b) {
  // Terms are compared by position; the equal sizes let weighs_at_least index both lists together.
  if (a.smaller != b.smaller || a.larger != b.larger || a.more.size() != b.more.size()) return false;
  for (size_t k = 0; k < a.more.size(); ++k)
    if (a.more[k].input != b.more[k].input) return false;
  return true;
}

// Whether every multiple of `a` is at least that of `b`: then a takes b
// with it (3·n < m takes n < m).
bool weighs_at_least(const input_order& a, const input_order& b) {
  if (rational_less(a.factor, b.factor)) return false;
  for (size_t k = 0; k < a.more.size(); ++k)
    if (rational_less(a.more[k].factor, b.more[k].factor)) return false;
  return true;
}

}  // namespace

void merge_orders(std::vector<input_order>& to, std::span<const input_order> from) {
  for (const input_order& o : from) {
    bool held = false;
    for (input_order& x : to) {
      if (!same_inputs(x, o)) continue;
      if (weighs_at_least(x, o)) {
        held = true;
        break;
      }
      // When neither outweighs the other, as with factors 3 and 1 against 1 and 2, both orders
      // stay.
      if (weighs_at_least(o, x)) {
        // The larger multiple is the order.
        x = o;
        held = true;
        break;
      }
    }
    if (!held) to.push_back(o);
  }
}

void note_order(order_log* log, const input_order& o) {
  if (log) merge_orders(log->taken, std::span<const input_order>(&o, 1));
}

bool puts_field_above_value(std::span<const sym_input> inputs, std::span<const input_order> orders) {
  auto field = [&](uint32_t id) { return id < inputs.size() && inputs[id].narrow_field; };
  for (const input_order& o : orders) {
    if (!field(o.larger)) continue;
    // A field above another field is no objection; one other value on the smaller side is enough.
    if (!field(o.smaller)) return true;
    for (const order_term& t : o.more)
      if (!field(t.input)) return true;
  }
  return false;
}

bool names_loaded(std::span<const sym_input> inputs, const sym_form& f) {
  for (const sym_term& t : f.terms)
    if (t.input < inputs.size() && inputs[t.input].loaded) return true;
  return false;
}

bool input_later(std::span<const sym_input> inputs, uint32_t a, uint32_t b) {
  if (a >= inputs.size() || b >= inputs.size()) return a > b;
  const sym_input& x = inputs[a];
  // The id breaks ties, so distinct inputs never compare equal: an integer parameter (class 1)
  // precedes a pointer (class 3) whatever their positions.
  const sym_input& y = inputs[b];
  return std::tie(x.order_class, x.order_pos, x.order_offset, a) >
         std::tie(y.order_class, y.order_pos, y.order_offset, b);
}

}  // namespace qelt
