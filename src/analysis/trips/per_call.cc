#include "analysis/trips/per_call.h"

#include <algorithm>
#include <map>
#include <numeric>

#include "analysis/trips/rational.h"
#include "binary/decode/func.h"
#include "core/stable_order.h"

namespace qelt {

namespace {

using monomial = llvm::SmallVector<uint32_t, 2>;

struct monomial_less {
  bool operator()(const monomial& a, const monomial& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

trip_poly poly_one() { return trip_poly{trip_term{{}, rational{1, 1}}}; }

// The per-entry polynomial of a loop record; absent for kinds without a count.
std::optional<trip_poly> per_entry(const loop_trip& t, bool most) {
  const sym_form& form = most ? t.most : t.least;
  if (t.kind == trip_kind::scaling) {
    trip_poly p;
    for (const sym_term& s : form.terms) p.push_back(trip_term{{s.input}, s.coef});
    return p;
  }
  if (t.kind == trip_kind::bounded) {
    int128 c = most ? rational_floor(form.hi) : std::max<int128>(0, rational_ceil(form.lo));
    return trip_poly{trip_term{{}, rational{int64_t(c), 1}}};
  }
  return std::nullopt;
}

// The product of two polynomials with like monomials merged, in monomial
// order, zero terms left out; absent when a coefficient overflows. The
// monomials list their inputs ascending, as trip_term keeps them.
std::optional<trip_poly> multiply_polys(const trip_poly& a, const trip_poly& b) {
  std::map<monomial, rational, monomial_less> acc;
  for (const trip_term& x : a)
    for (const trip_term& y : b) {
      // Both factors list their inputs ascending: merged, so is the product
      // (a loop deep in a nest multiplies a long monomial by one input).
      monomial m;
      m.resize(x.monomial.size() + y.monomial.size());
      std::merge(x.monomial.begin(), x.monomial.end(), y.monomial.begin(), y.monomial.end(),
                 m.begin());
      const rational k = rational_mul(x.coef, y.coef);
      if (is_overflow(k)) return std::nullopt;
      auto [it, fresh] = acc.try_emplace(std::move(m), rational{0, 1});
      it->second = rational_add(it->second, k);
      if (is_overflow(it->second)) return std::nullopt;
    }
  trip_poly out;
  for (auto& [m, c] : acc)
    if (!rational_is_zero(c)) out.push_back(trip_term{m, c});
  return out;
}

// Whether a record's counts, per entry and per call, are numbers: no form
// or polynomial names an input.
bool is_plain(const loop_trip& t) {
  if (!t.least.terms.empty() || !t.most.terms.empty()) return false;
  for (const std::optional<trip_poly>* p : {&t.per_call_least, &t.per_call_most}) {
    if (!*p) return false;
    for (const trip_term& term : **p)
      if (!term.monomial.empty()) return false;
  }
  return true;
}

}  // namespace

void complete_trip_records(walk_ctx& ctx) {
  const func& f = *ctx.func;
  std::vector<loop_trip>& loops = ctx.trips->loops;
  const size_t n = std::min(loops.size(), f.loops.size());

  // Per-call polynomials, parents before children.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  stable_sort_by(order,
                 [&](uint32_t a, uint32_t b) { return f.loops[a].depth < f.loops[b].depth; });
  // The parent's count is read in place (a loop is never its own parent);
  // an outermost loop's parent runs once.
  static const trip_poly once = poly_one();
  for (bool most : {false, true})
    for (uint32_t l : order) {
      loop_trip& t = loops[l];
      const trip_poly* parent = &once;
      if (const auto p = f.loops[l].parent; p && *p < n) {
        const std::optional<trip_poly>& pp = most ? loops[*p].per_call_most : loops[*p].per_call_least;
        parent = pp ? &*pp : nullptr;
      }
      const std::optional<trip_poly> e = per_entry(t, most);
      std::optional<trip_poly> r;
      if (t.kind == trip_kind::unreached)
        r = trip_poly{};
      else if (!parent || !e)
        r = std::nullopt;
      else if (!most && l < ctx.loop_guarded.size() && ctx.loop_guarded[l])
        r = trip_poly{};  // some iterations of its parent (or calls) do not run it
      else if (parent->empty() || e->empty())
        r = trip_poly{};
      else
        r = multiply_polys(*parent, *e);
      (most ? t.per_call_most : t.per_call_least) = std::move(r);
    }

  // Answers that rest on the assumed values alone, parents before children:
  // a count per call is no plainer than the counts of the loops around it.
  if (ctx.assumed)
    for (uint32_t l : order) {
      loop_trip& t = loops[l];
      const auto p = f.loops[l].parent;
      t.fixed_inputs = t.kind != trip_kind::unknown && !(l < ctx.loop_large.size() && ctx.loop_large[l]) &&
                       (!p || *p >= n || loops[*p].fixed_inputs) && is_plain(t);
    }

  // Reported inputs: those some record uses, in input order.
  const size_t ni = ctx.inputs.size();
  std::vector<uint8_t> used(ni, 0);
  auto mark = [&](uint32_t id) {
    if (id < ni) used[id] = 1;
  };
  for (const loop_trip& t : loops) {
    for (const sym_term& s : t.least.terms) mark(s.input);
    for (const sym_term& s : t.most.terms) mark(s.input);
    for (const auto* p : {&t.per_call_least, &t.per_call_most})
      if (*p)
        for (const trip_term& term : **p)
          for (uint32_t id : term.monomial) mark(id);
    for (const input_order& o : t.assumes) {
      mark(o.smaller);
      mark(o.larger);
      for (const order_term& m : o.more) mark(m.input);
    }
  }
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < ni; ++i)
    if (used[i]) ids.push_back(i);
  ctx.trips->inputs.clear();
  if (ids.empty()) return;
  std::sort(ids.begin(), ids.end(),
            [&](uint32_t a, uint32_t b) { return input_later(ctx.inputs, b, a); });
  std::vector<uint32_t> remap(ni, 0);
  for (uint32_t k = 0; k < ids.size(); ++k) {
    remap[ids[k]] = k;
    ctx.trips->inputs.push_back({ctx.inputs[ids[k]].key, ctx.inputs[ids[k]].name});
  }
  auto renumber_form = [&](sym_form& form) {
    for (sym_term& s : form.terms)
      if (s.input < ni) s.input = remap[s.input];
    std::sort(form.terms.begin(), form.terms.end(),
              [](const sym_term& a, const sym_term& b) { return a.input < b.input; });
  };
  for (loop_trip& t : loops) {
    renumber_form(t.least);
    renumber_form(t.most);
    for (auto* p : {&t.per_call_least, &t.per_call_most})
      if (*p)
        for (trip_term& term : **p) {
          for (uint32_t& id : term.monomial)
            if (id < ni) id = remap[id];
          if (!std::is_sorted(term.monomial.begin(), term.monomial.end()))
            std::sort(term.monomial.begin(), term.monomial.end());
        }
    for (input_order& o : t.assumes) {
      if (o.smaller < ni) o.smaller = remap[o.smaller];
      if (o.larger < ni) o.larger = remap[o.larger];
      for (order_term& m : o.more)
        if (m.input < ni) m.input = remap[m.input];
      std::sort(o.more.begin(), o.more.end(),
                [](const order_term& a, const order_term& b) { return a.input < b.input; });
    }
    std::sort(t.assumes.begin(), t.assumes.end(), order_before);
  }
}

}  // namespace qelt
