#include "analysis/compare/pair_units.h"

#include <optional>
#include <utility>

#include "analysis/compare/opcode_mix.h"
#include "analysis/compare/path_branches.h"
#include "analysis/compare/unit_matching.h"
#include "analysis/region_analysis.h"
#include "binary/decode/func.h"

namespace qelt {

namespace {

// The single input term of a scaling loop's count and its coefficient.
std::optional<std::pair<uint32_t, double>> single_input(const func& f, const unit& u) {
  if (!u.is_loop() || *u.loop_index >= f.trips.loops.size()) return std::nullopt;
  const loop_trip& t = f.trips.loops[*u.loop_index];
  if (t.kind != trip_kind::scaling || t.most.terms.size() != 1) return std::nullopt;
  const sym_term& term = t.most.terms.front();
  if (term.input >= f.trips.inputs.size() || term.coef.den <= 0 || term.coef.num <= 0)
    return std::nullopt;
  return std::pair(term.input, static_cast<double>(term.coef.num) / term.coef.den);
}

// The input scale of loop `ua` of A against loop `ub` of B, when both scale
// with the same single input.
std::optional<input_scale> shared_input_scale(const region_analysis& a, uint64_t ua,
                                              const region_analysis& b, uint64_t ub) {
  if (!a.func || !b.func || ua >= a.units.size() || ub >= b.units.size()) return std::nullopt;
  const func& fa = *a.func;
  const func& fb = *b.func;
  const auto sa = single_input(fa, a.units[ua]);
  const auto sb = single_input(fb, b.units[ub]);
  if (!sa || !sb) return std::nullopt;
  const input_leaf& in_a = fa.trips.inputs[sa->first];
  if (in_a.key != fb.trips.inputs[sb->first].key) return std::nullopt;
  return input_scale{in_a.key, in_a.name, sa->second, sb->second};
}

}  // namespace

std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b) {
  if (!a.func || !b.func) return {};
  return pair_units(a, b, unit_descriptors(a), unit_descriptors(b));
}

std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b,
                                  std::span<const unit_desc> da, std::span<const unit_desc> db) {
  std::vector<unit_pair> out;
  if (!a.func || !b.func) return out;
  for (const unit_match& m : match_units_counted(da, db)) {
    const uint64_t i = m.a, j = m.b;
    if (i >= a.units.size() || j >= b.units.size()) continue;
    const unit& ua = a.units[i];
    const unit& ub = b.units[j];
    unit_pair up{i, j, {}, ua.paths_capped || ub.paths_capped, std::nullopt, m.alike,
                 std::nullopt};
    // The cost per unit of the input is shown only where the loops do
    // different work per iteration.
    if (std::optional<input_scale> s = shared_input_scale(a, i, b, j); s && s->a != s->b)
      up.per_input = std::move(s);
    // Without a common input, the work per iteration tells loops doing more
    // per iteration (unrolled, wider) from slower ones.
    if (!up.per_input && ua.is_loop() && ub.is_loop() && i < da.size() && j < db.size() &&
        da[i].bytes_per_iter != db[j].bytes_per_iter && da[i].bytes_per_iter > 0 &&
        db[j].bytes_per_iter > 0)
      up.work = std::pair(da[i].bytes_per_iter, db[j].bytes_per_iter);
    // Capped units keep different paths on each side; opcode mix would pair
    // paths through different branches.
    if (up.paths_capped) {
      up.path_pairs =
          match_same_branches(path_signatures(dwarf_of(a), *a.func, ua),
                              path_signatures(dwarf_of(b), *b.func, ub));
    } else {
      up.path_pairs =
          match_paths(path_histograms(*a.func, ua.paths), path_histograms(*b.func, ub.paths));
    }
    out.push_back(std::move(up));
  }
  return out;
}

}  // namespace qelt
