/*
 * Turns trip counts and per-path cycle bounds into growth polynomials, a printable rate and, where
 * counts are fixed, a total per call. Each unit's counts are scaled by its bounds and merged into
 * a least and a most polynomial; growth_text then reads both, so it has to run after every unit is
 * added. fill_growth drives this for each CPU result, once for the region and once per unit.
 */
#include "analysis/trips/growth.h"

#include <algorithm>
#include <cmath>

#include "analysis/region_analysis.h"
#include "analysis/trips/trip_poly.h"
#include "analysis/trips/trip_text.h"
#include "core/fmt.h"
#include "core/stable_order.h"

namespace qelt {

namespace {

constexpr double zero_cycles = 1e-12;
constexpr double whole_tolerance = 1e-9;

bool same_monomial(const llvm::SmallVector<uint32_t, 2>& a,
                   const llvm::SmallVector<uint32_t, 2>& b) {
  return a == b;
}

// Gives the magnitude only, as the caller writes the sign: 1 gives no text, 2 gives "2·" and
// 0.3333 gives "0.333·".
std::string coefficient_text(double c) {
  double a = std::fabs(c);
  if (std::fabs(a - 1) < whole_tolerance) return "";
  double r = std::round(a);  // halves away from zero
  if (std::fabs(a - r) < whole_tolerance) return qelt::format("{:.0f}·", r);
  return qelt::format("{:.3g}·", a);
}

}  // namespace

void poly_add_term(std::vector<poly_term>& p, std::span<const trip_term> terms, double scale) {
  for (const trip_term& t : terms) {
    if (t.monomial.empty() || t.coef.den == 0) continue;
    double c = static_cast<double>(t.coef.num) / static_cast<double>(t.coef.den) * scale;
    // Monomials match entry by entry, in order. Terms that cancel stay in the list with about zero
    // cycles, which is why growth_text filters by zero_cycles.
    auto it = std::find_if(p.begin(), p.end(), [&](const poly_term& x) {
      return same_monomial(x.monomial, t.monomial);
    });
    if (it != p.end())
      it->cycles += c;
    else
      p.push_back(poly_term{t.monomial, c});
  }
}

namespace {

// Adds unit `index` of `ra` (its per-call trips times its smallest and
// largest path bound in `estimates`) to `g`, or lists it as unknown.
void add_unit_growth(growth& g, const region_analysis& ra,
                     std::span<const unit_estimate> estimates, size_t index) {
  const trip_poly *least = nullptr, *most = nullptr;
  if (ra.func && index < ra.units.size()) {
    least = loop_trip_poly_view(*ra.func, ra.units[index], false);
    most = loop_trip_poly_view(*ra.func, ra.units[index], true);
  }
  const unit_estimate* e = index < estimates.size() ? &estimates[index] : nullptr;
  // Tested before either polynomial changes, so a unit is added to both or to neither.
  if (!least || !most || !e || !e->status.ok() || e->paths.empty()) {
    g.unknown_units.push_back(index);
    return;
  }
  poly_add_term(g.least, *least, e->bound_min);
  poly_add_term(g.most, *most, e->bound_max);
}

// The constant term of a count per call.
double constant_of(const trip_poly& p) {
  double c = 0;
  for (const trip_term& t : p)
    if (t.monomial.empty() && t.coef.den != 0)
      c += static_cast<double>(t.coef.num) / static_cast<double>(t.coef.den);
  return c;
}

// Adds unit `index`'s cycles per call to `total` when the assumed values fix
// its count per call and it has bounds; false otherwise.
bool add_fixed_total(cycle_total& total, const region_analysis& ra,
                     std::span<const unit_estimate> estimates, size_t index) {
  if (!ra.func || index >= ra.units.size() || index >= estimates.size()) return false;
  const unit_estimate& e = estimates[index];
  if (!e.status.ok() || e.paths.empty() || !unit_count_fixed(*ra.func, ra.units[index]))
    return false;
  const trip_poly* least = loop_trip_poly_view(*ra.func, ra.units[index], false);
  const trip_poly* most = loop_trip_poly_view(*ra.func, ra.units[index], true);
  if (!least || !most) return false;
  // constant_of leaves out terms that depend on inputs, so this sum relies on the unit_count_fixed
  // test above. A count of 10 with a bound_min of 3 adds 30.
  total.least += constant_of(*least) * e.bound_min;
  total.most += constant_of(*most) * e.bound_max;
  return true;
}

}  // namespace

growth unit_growth(const region_analysis& ra, const cpu_result& cpu, size_t index) {
  growth g;
  add_unit_growth(g, ra, cpu.estimates, index);
  if (ra.func) g.rate = growth_text(ra.func->trips, g);
  if (cycle_total t; add_fixed_total(t, ra, cpu.estimates, index)) g.per_call = t;
  return g;
}

growth region_growth(const region_analysis& ra, const cpu_result& cpu) {
  growth g;
  for (size_t i = 0; i < ra.units.size(); ++i) add_unit_growth(g, ra, cpu.estimates, i);
  if (ra.func) g.rate = growth_text(ra.func->trips, g);
  cycle_total t;
  // One unit without a fixed count withholds the whole total, and the partial sum in t is dropped;
  // a region with no units has no total either. The rate, by contrast, still covers the units that
  // could be added, with the rest listed in unknown_units.
  bool fixed = !ra.units.empty();
  for (size_t i = 0; i < ra.units.size() && fixed; ++i)
    fixed = add_fixed_total(t, ra, cpu.estimates, i);
  if (fixed) g.per_call = t;
  return g;
}

void fill_growth(region_analysis& ra) {
  for (cpu_result& cr : ra.cpus) {
    cr.total_growth = region_growth(ra, cr);
    // Cleared first so that a second call replaces the entries and position k keeps matching
    // ra.units[k].
    cr.unit_growths.clear();
    cr.unit_growths.reserve(ra.units.size());
    for (size_t k = 0; k < ra.units.size(); ++k) cr.unit_growths.push_back(unit_growth(ra, cr, k));
  }
}

// Only the terms of highest degree in g.most shape the rate, scaled so that the first has
// coefficient 1. For 6·A + 3·B + 5·C, with A and B of degree 2 and C of degree 1, most is 6 and
// the text reads (A + 0.5·B).
std::optional<growth_rate> growth_text(const func_trips& ft, const growth& g) {
  size_t degree = 0;
  bool any = false;
  for (const poly_term& t : g.most)
    if (std::fabs(t.cycles) > zero_cycles) {
      any = true;
      degree = std::max(degree, t.monomial.size());
    }
  if (!any) return std::nullopt;
  std::vector<const poly_term*> leading;
  for (const poly_term& t : g.most)
    if (std::fabs(t.cycles) > zero_cycles && t.monomial.size() == degree) leading.push_back(&t);
  // Positive terms go first, so the text opens with a minus only when all leading terms are
  // negative. The term now in front also sets the scale: −3·A + 6·B becomes B − 0.5·A, with most
  // 6.
  stable_partition_by(leading, [](const poly_term* t) { return t->cycles > 0; });

  growth_rate rate;
  // A term above zero_cycles was found, so leading has a front and s is not zero when it divides
  // below.
  const double s = std::fabs(leading.front()->cycles);
  rate.most = s;
  // When g.least lacks this monomial, rate.least keeps its initial value.
  for (const poly_term& t : g.least)
    if (same_monomial(t.monomial, leading.front()->monomial)) {
      rate.least = std::fabs(t.cycles);
      break;
    }
  for (size_t k = 0; k < leading.size(); ++k) {
    const poly_term& t = *leading[k];
    const double c = t.cycles / s;
    std::string sep = k == 0 ? (c < 0 ? "−" : "") : (c < 0 ? " − " : " + ");
    std::string coef = coefficient_text(c);
    rate.per += sep + coef + monomial_text(ft, t.monomial, true);
    rate.label += sep + coef + monomial_text(ft, t.monomial, false);
  }
  // A single term of degree 1 stands bare; sums and products get parentheses so that they read as
  // one unit.
  if (!(degree == 1 && leading.size() == 1)) {
    rate.per = "(" + rate.per + ")";
    rate.label = "(" + rate.label + ")";
  }
  return rate;
}

}  // namespace qelt
