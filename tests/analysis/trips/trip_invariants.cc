/*
 * Tests one function's finished trip record for internal consistency and returns a line of text
 * for each broken rule. The pass over the loops checks each loop's record and marks the inputs
 * named by its bounds, polynomials and orders. The pass over the inputs has to come after it,
 * since it reports those that stayed unmarked. Checking goes on after a fault, so one result can
 * list several.
 */
#include "analysis/trips/trip_invariants.h"

#include <algorithm>
#include <vector>

#include "core/fmt.h"

namespace qelt::test {

namespace {

bool sorted_terms(const sym_form& f) {
  return std::is_sorted(f.terms.begin(), f.terms.end(),
                        [](const sym_term& a, const sym_term& b) { return a.input < b.input; });
}

}  // namespace

std::string trip_invariant_faults(const func& f) {
  const func_trips& t = f.trips;
  std::string out;
  auto fault = [&](std::string s) { out += s + "\n"; };
  if (t.loops.size() != f.loops.size()) fault("loops not parallel to the function's loops");
  // A function without cycles whose walk could run is not walked.
  const bool walked = !f.loops.empty() || !f.irreducible.empty() || !t.note.empty();
  const size_t walked_blocks = walked ? f.blocks.size() : 0;
  if (t.block_reached.size() != walked_blocks) fault("block_reached not parallel to the blocks");
  const size_t ni = t.inputs.size();
  std::vector<bool> used(ni, false);
  // An id out of range is reported and not marked, which keeps the write to used inside its ni
  // elements.
  auto use = [&](uint32_t id, size_t l) {
    if (id >= ni)
      fault(format("loop {}: input id {} out of range", l, id));
    else
      used[id] = true;
  };
  for (size_t l = 0; l < t.loops.size(); ++l) {
    const loop_trip& r = t.loops[l];
    for (const sym_form* s : {&r.least, &r.most}) {
      if (!sorted_terms(*s)) fault(format("loop {}: terms not sorted", l));
      for (const sym_term& term : s->terms) use(term.input, l);
    }
    for (const auto* p : {&r.per_call_least, &r.per_call_most})
      if (*p)
        for (const trip_term& term : **p) {
          // Repeated ids are allowed, because a square lists its input twice: n·n with id 0 is the
          // sorted monomial {0, 0}.
          if (!std::is_sorted(term.monomial.begin(), term.monomial.end()))
            fault(format("loop {}: monomial not sorted", l));
          for (uint32_t id : term.monomial) use(id, l);
        }
    // The orders a record takes name distinct inputs, each set once,
    // sorted; never in a record that claims nothing.
    for (size_t k = 0; k < r.assumes.size(); ++k) {
      const input_order& o = r.assumes[k];
      use(o.smaller, l);
      use(o.larger, l);
      std::vector<uint32_t> named{o.smaller, o.larger};
      for (const order_term& m : o.more) {
        use(m.input, l);
        named.push_back(m.input);
      }
      // Sorting puts equal ids side by side, so one adjacent_find catches a repeat between
      // smaller, larger and the further terms.
      std::sort(named.begin(), named.end());
      if (std::adjacent_find(named.begin(), named.end()) != named.end())
        fault(format("loop {}: an order names an input twice", l));
      for (size_t j = 1; j < o.more.size(); ++j)
        if (!(o.more[j - 1].input < o.more[j].input)) fault(format("loop {}: order terms not sorted", l));
      if (k && !order_before(r.assumes[k - 1], o))
        fault(format("loop {}: orders not sorted or repeated", l));
    }
    if (r.kind == trip_kind::unknown && !r.assumes.empty())
      fault(format("loop {}: unknown with orders taken", l));
    if (r.kind == trip_kind::scaling && r.most.terms.empty())
      fault(format("loop {}: scaling without an input term", l));
    if (r.kind == trip_kind::bounded && !r.most.terms.empty())
      fault(format("loop {}: bounded with an input term", l));
    // The two booleans must differ: an unknown loop has to give a reason, and a loop of another
    // kind must give none.
    if ((r.kind == trip_kind::unknown) == r.why.empty())
      fault(format("loop {}: reason and kind disagree", l));
    // An empty polynomial is the sum of no terms, that is 0, while an absent one makes no claim.
    // Both per-call polynomials must therefore be present and empty. With a note set this check is
    // skipped, and the note's own check below reports the kind.
    if (r.kind == trip_kind::unreached &&
        !(r.per_call_least && r.per_call_least->empty() && r.per_call_most &&
          r.per_call_most->empty()) &&
        t.note.empty())
      fault(format("loop {}: unreached without the polynomial 0", l));
    if (r.kind == trip_kind::unknown && (r.per_call_least || r.per_call_most))
      fault(format("loop {}: unknown with a per-call polynomial", l));
    // A loop that may leave early can promise just one run of its head, so its least must be the
    // constant 1 with no input term.
    if (r.early_exit && r.kind != trip_kind::unknown &&
        !(r.least.terms.empty() && r.least.lo == rational{1, 1} && r.least.hi == rational{1, 1}))
      fault(format("loop {}: early exit with a lower bound above 1", l));
    // A loop nested in one the walk never reached cannot have been reached.
    if (f.loops[l].parent && *f.loops[l].parent < t.loops.size() &&
        t.loops[*f.loops[l].parent].kind == trip_kind::unreached && r.kind != trip_kind::unreached)
      fault(format("loop {}: reached inside an unreached loop", l));
  }
  for (size_t i = 0; i < ni; ++i)
    if (!used[i]) fault(format("input {} reported but unused", i));
  // A note stands for the whole function: each loop must be unknown with the note as its reason,
  // and no block or input may be reported.
  if (!t.note.empty()) {
    for (const loop_trip& r : t.loops)
      if (r.kind != trip_kind::unknown || r.why != t.note) fault("note set but a loop differs");
    if (std::count(t.block_reached.begin(), t.block_reached.end(), 1)) fault("note set, blocks reached");
    if (ni) fault("note set, inputs reported");
  }
  return out;
}

}  // namespace qelt::test
