#include "analysis/compare/pair_units.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "analysis/compare/operations.h"
#include "analysis/compare/path_branches.h"
#include "analysis/region_analysis.h"
#include "binary/dwarf/dwarf.h"

namespace qelt {

namespace {

// Below this opcode similarity two units (or paths) are not the same code,
// unless their trips scale with the same inputs.
constexpr double min_similarity = 0.2;

bool grows_key(std::string_view key) { return key.starts_with("grows"); }

// The trip key of a unit: scaling loops name the inputs of each term of
// their per-call bound, so loops that grow with the same inputs find each
// other across builds even when their bodies changed.
std::string unit_key(const func& f, const unit& u) {
  if (!u.is_loop()) return "region";
  const uint32_t l = *u.loop_index;
  // A loop the trip walk has no record of (the walk did not run) is unknown.
  if (l >= f.trips.loops.size()) return "unknown";
  const loop_trip& t = f.trips.loops[l];
  if (t.kind != trip_kind::scaling) return trip_kind_name(t.kind);
  std::string key = "grows";
  if (!t.per_call_most) return key;
  for (const trip_term& term : *t.per_call_most) {
    if (term.monomial.empty()) continue;
    key += ' ';
    for (size_t i = 0; i < term.monomial.size(); ++i) {
      if (i) key += "·";
      const uint32_t id = term.monomial[i];
      key += id < f.trips.inputs.size() ? f.trips.inputs[id].key : "?";
    }
  }
  return key;
}

// Whether the loop's count is known exactly: the trip text shows one count,
// not a bound or a range.
bool exact_trip_count(const func& f, const unit& u) {
  if (!u.is_loop() || *u.loop_index >= f.trips.loops.size()) return false;
  const loop_trip& t = f.trips.loops[*u.loop_index];
  if (t.early_exit) return false;
  switch (t.kind) {
    case trip_kind::bounded: return t.most.lo == t.most.hi;
    case trip_kind::scaling: return !t.least.terms.empty() && t.least.terms == t.most.terms;
    default: return false;
  }
}

// Address of the unit's head instruction: the first of the loop's head
// block, or of the region unit's first entry block.
std::optional<uint64_t> head_address(const func& f, const unit& u) {
  std::optional<uint32_t> blk;
  if (u.is_loop()) {
    if (*u.loop_index < f.loops.size()) blk = f.loops[*u.loop_index].head;
  } else if (!u.entries.empty()) {
    blk = u.entries.front();
  }
  if (!blk || *blk >= f.blocks.size()) return std::nullopt;
  const uint32_t first = f.blocks[*blk].first;
  if (first >= f.insns.size()) return std::nullopt;
  return f.insns[first].address;
}

}  // namespace

bool heads_close(const std::optional<unit_source>& a, const std::optional<unit_source>& b) {
  if (!a || !b) return true;
  if (a->file != b->file) return false;
  const uint32_t gap = a->line > b->line ? a->line - b->line : b->line - a->line;
  return gap <= max_head_line_distance;
}

opcode_hist opcode_histogram(const func& f, std::span<const uint32_t> insns) {
  opcode_hist h;
  for (uint32_t i : insns) {
    if (i < f.insns.size()) ++h[operation_of(f, f.insns[i])];
  }
  return h;
}

double opcode_similarity(const opcode_hist& a, const opcode_hist& b) {
  int64_t common = 0, total_a = 0, total_b = 0;
  for (const auto& [op, n] : a) {
    total_a += n;
    auto it = b.find(op);
    if (it != b.end()) common += std::min(n, it->second);
  }
  for (const auto& [op, n] : b) total_b += n;
  return static_cast<double>(common) /
         static_cast<double>(std::max({total_a, total_b, int64_t{1}}));
}

std::vector<unit_desc> unit_descriptors(const region_analysis& region) {
  std::vector<unit_desc> out;
  if (!region.func) return out;
  const func& f = *region.func;
  out.reserve(region.units.size());
  for (const unit& u : region.units) {
    unit_desc d;
    d.key = unit_key(f, u);
    if (std::optional<uint64_t> at = head_address(f, u)) {
      if (std::optional<source_line> src = source_frames(f, *at))
        d.head_source = unit_source{std::move(src->file), src->line};
    }
    d.histogram = opcode_histogram(f, u.insns);
    d.exact_count = exact_trip_count(f, u);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<opcode_hist> path_histograms(const func& f, std::span<const path> paths) {
  std::vector<opcode_hist> out;
  out.reserve(paths.size());
  for (const path& p : paths) out.push_back(opcode_histogram(f, p.insns));
  return out;
}

namespace {

using index_pairs = std::vector<std::pair<uint64_t, uint64_t>>;

// The used-marks of greedy matching, shared by the separate groups of one
// match, which never share a unit.
struct match_state {
  std::vector<bool> used_a, used_b;
  index_pairs kept;

  match_state(uint64_t count_a, uint64_t count_b) : used_a(count_a), used_b(count_b) {}
  bool both_free(uint64_t a, uint64_t b) const {
    return a < used_a.size() && b < used_b.size() && !used_a[a] && !used_b[b];
  }
  void take(std::span<const pair_candidate> candidates) {
    for (const pair_candidate& c : candidates) {
      if (!both_free(c.a, c.b)) continue;
      used_a[c.a] = used_b[c.b] = true;
      kept.emplace_back(c.a, c.b);
    }
  }
};

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> greedy_match(
    std::span<const pair_candidate> candidates, uint64_t count_a, uint64_t count_b) {
  match_state state(count_a, count_b);
  state.take(candidates);
  std::sort(state.kept.begin(), state.kept.end());
  return std::move(state.kept);
}

namespace {

// The order of unit candidates: the same source line first, then counts
// alike, then the most similar; ties keep the order of generation, (a, b)
// ascending.
bool unit_candidate_before(const pair_candidate& x, const pair_candidate& y) {
  if (x.exact != y.exact) return x.exact;
  if (x.counts_alike != y.counts_alike) return x.counts_alike > y.counts_alike;
  if (x.similarity != y.similarity) return x.similarity > y.similarity;
  return std::pair(x.a, x.b) < std::pair(y.a, y.b);
}

// The candidate (i, j) of two units of one key, when they are one.
std::optional<pair_candidate> unit_candidate(std::span<const unit_desc> a,
                                             std::span<const unit_desc> b, uint64_t i,
                                             uint64_t j) {
  // A region has one region unit, which has no wrong partner to take; its
  // head is the function's entry, which moves with the function.
  if (a[i].key != "region" && !heads_close(a[i].head_source, b[j].head_source))
    return std::nullopt;
  const double s = opcode_similarity(a[i].histogram, b[j].histogram);
  if (!(s > min_similarity) && !grows_key(a[i].key)) return std::nullopt;
  const bool exact = a[i].head_source && b[j].head_source && *a[i].head_source == *b[j].head_source;
  const uint8_t alike = a[i].exact_count != b[j].exact_count ? 0 : a[i].exact_count ? 2 : 1;
  return pair_candidate{exact, s, i, j, alike};
}

// Units of one trip key on both sides, ascending. Units of different keys
// are never candidates, so each group is matched on its own, and a group
// whose units are all compared with each other gets the pairs that comparing
// every unit of A with every unit of B gives.
struct unit_group {
  std::vector<uint64_t> a, b;
};

// At most this many unit pairs of a group are compared with each other;
// beyond it the comparison is limited so that its cost follows the units.
constexpr uint64_t full_comparison_pairs = uint64_t{1} << 18;
// In a limited comparison, how many neighbours (by position) on each side a
// unit is compared with.
constexpr uint64_t neighbour_window = 32;

// Greedy matching of the units `ia` of A and `ib` of B (ascending, one key)
// that are still free, every one compared with every other.
void match_every_pair(std::span<const unit_desc> a, std::span<const unit_desc> b,
                      std::span<const uint64_t> ia, std::span<const uint64_t> ib,
                      match_state& state) {
  std::vector<pair_candidate> cands;
  for (uint64_t i : ia)
    for (uint64_t j : ib)
      if (state.both_free(i, j))
        if (std::optional<pair_candidate> c = unit_candidate(a, b, i, j)) cands.push_back(*c);
  std::sort(cands.begin(), cands.end(), unit_candidate_before);
  state.take(cands);
}

// The free units among `units`.
std::vector<uint64_t> still_free(std::span<const uint64_t> units, const std::vector<bool>& used) {
  std::vector<uint64_t> out;
  for (uint64_t u : units)
    if (!used[u]) out.push_back(u);
  return out;
}

// A histogram as a sorted list, which equal histograms share.
std::vector<std::pair<uint32_t, int32_t>> sorted_counts(const opcode_hist& h) {
  std::vector<std::pair<uint32_t, int32_t>> out(h.begin(), h.end());
  std::sort(out.begin(), out.end());
  return out;
}

// A comparison of too many units to compare every pair. Two units of equal,
// non-empty histograms and alike counts have similarity 1, the highest, and
// among such pairs greedy matching joins the k-th free unit of A with the
// k-th of B of the same histogram (when their heads are close). The units
// left are compared with their neighbours by position only.
void match_limited(std::span<const unit_desc> a, std::span<const unit_desc> b,
                   std::span<const uint64_t> ia, std::span<const uint64_t> ib, match_state& state) {
  struct same_mix {
    std::vector<uint64_t> b;  // the free B units of one histogram, ascending
    size_t next = 0;          // the first of them not yet taken
  };
  using mix = std::pair<std::vector<std::pair<uint32_t, int32_t>>, bool>;
  absl::flat_hash_map<mix, same_mix> same;
  for (uint64_t j : ib)
    if (!state.used_b[j] && !b[j].histogram.empty())
      same[mix(sorted_counts(b[j].histogram), b[j].exact_count)].b.push_back(j);
  for (uint64_t i : ia) {
    if (state.used_a[i] || a[i].histogram.empty()) continue;
    auto it = same.find(mix(sorted_counts(a[i].histogram), a[i].exact_count));
    if (it == same.end() || it->second.next == it->second.b.size()) continue;
    const uint64_t j = it->second.b[it->second.next];
    if (a[i].key != "region" && !heads_close(a[i].head_source, b[j].head_source)) continue;
    ++it->second.next;
    const uint8_t alike = a[i].exact_count ? 2 : 1;
    const pair_candidate c{false, 1.0, i, j, alike};
    state.take({&c, 1});
  }

  const std::vector<uint64_t> fa = still_free(ia, state.used_a), fb = still_free(ib, state.used_b);
  if (fa.empty() || fb.empty()) return;
  std::vector<pair_candidate> cands;
  for (uint64_t r = 0; r < fa.size(); ++r) {
    // The B unit at the same relative position, and its neighbours.
    const uint64_t mid = r * fb.size() / fa.size();
    const uint64_t lo = mid > neighbour_window ? mid - neighbour_window : 0;
    const uint64_t hi = std::min<uint64_t>(fb.size(), mid + neighbour_window + 1);
    for (uint64_t q = lo; q < hi; ++q)
      if (std::optional<pair_candidate> c = unit_candidate(a, b, fa[r], fb[q])) cands.push_back(*c);
  }
  std::sort(cands.begin(), cands.end(), unit_candidate_before);
  state.take(cands);
}

// Matches the free units `ia` of A and `ib` of B, every pair compared when
// there are few enough.
void match_some(std::span<const unit_desc> a, std::span<const unit_desc> b,
                std::span<const uint64_t> ia, std::span<const uint64_t> ib, match_state& state) {
  if (ia.empty() || ib.empty()) return;
  if (ia.size() * ib.size() <= full_comparison_pairs)
    match_every_pair(a, b, ia, ib, state);
  else
    match_limited(a, b, ia, ib, state);
}

// A large group in two steps, as the candidate order has them: the units at
// the same source line first (a bucket per line, which no other bucket's
// units can take), then the units left, at any line.
void match_large_group(std::span<const unit_desc> a, std::span<const unit_desc> b,
                       const unit_group& g, match_state& state) {
  absl::flat_hash_map<std::pair<std::string_view, uint32_t>, unit_group> buckets;
  auto bucket = [&](const unit_source& src) -> unit_group& {
    return buckets[std::pair(std::string_view(src.file), src.line)];
  };
  for (uint64_t i : g.a)
    if (a[i].head_source) bucket(*a[i].head_source).a.push_back(i);
  for (uint64_t j : g.b)
    if (b[j].head_source) bucket(*b[j].head_source).b.push_back(j);
  for (const auto& [line, units] : buckets) match_some(a, b, units.a, units.b, state);
  match_some(a, b, still_free(g.a, state.used_a), still_free(g.b, state.used_b), state);
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> match_units(std::span<const unit_desc> a,
                                                       std::span<const unit_desc> b) {
  absl::flat_hash_map<std::string_view, unit_group> groups;
  for (uint64_t j = 0; j < b.size(); ++j) groups[b[j].key].b.push_back(j);
  for (uint64_t i = 0; i < a.size(); ++i)
    if (auto it = groups.find(a[i].key); it != groups.end()) it->second.a.push_back(i);
  match_state state(a.size(), b.size());
  for (const auto& [key, g] : groups) {
    if (g.a.empty()) continue;
    if (g.a.size() * g.b.size() <= full_comparison_pairs)
      match_every_pair(a, b, g.a, g.b, state);
    else
      match_large_group(a, b, g, state);
  }
  std::sort(state.kept.begin(), state.kept.end());
  return std::move(state.kept);
}

std::vector<std::pair<uint64_t, uint64_t>> match_paths(std::span<const opcode_hist> a,
                                                       std::span<const opcode_hist> b) {
  std::vector<pair_candidate> cands;
  for (uint64_t p = 0; p < a.size(); ++p) {
    for (uint64_t q = 0; q < b.size(); ++q) {
      const double s = opcode_similarity(a[p], b[q]);
      if (s > min_similarity) cands.push_back({false, s, p, q});
    }
  }
  std::sort(cands.begin(), cands.end(), [](const pair_candidate& x, const pair_candidate& y) {
    if (x.similarity != y.similarity) return x.similarity > y.similarity;
    if (x.a != y.a) return x.a > y.a;
    return x.b > y.b;
  });
  std::vector<std::pair<uint64_t, uint64_t>> pairs = greedy_match(cands, a.size(), b.size());
  if (pairs.empty() && a.size() == 1 && b.size() == 1) pairs.emplace_back(0, 0);
  return pairs;
}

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

}  // namespace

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

std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b) {
  if (!a.func || !b.func) return {};
  return pair_units(a, b, unit_descriptors(a), unit_descriptors(b));
}

std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b,
                                  std::span<const unit_desc> da, std::span<const unit_desc> db) {
  std::vector<unit_pair> out;
  if (!a.func || !b.func) return out;
  for (const auto& [i, j] : match_units(da, db)) {
    if (i >= a.units.size() || j >= b.units.size()) continue;
    const unit& ua = a.units[i];
    const unit& ub = b.units[j];
    unit_pair up{i, j, {}, ua.paths_capped || ub.paths_capped, std::nullopt};
    // The cost per unit of the input is shown only where the loops do
    // different work per iteration.
    if (std::optional<input_scale> s = shared_input_scale(a, i, b, j); s && s->a != s->b)
      up.per_input = std::move(s);
    // Capped units keep different paths on each side; opcode mix would pair
    // paths through different branches.
    if (up.paths_capped) {
      up.path_pairs =
          match_same_branches(path_signatures(*a.func, ua), path_signatures(*b.func, ub));
    } else {
      up.path_pairs =
          match_paths(path_histograms(*a.func, ua.paths), path_histograms(*b.func, ub.paths));
    }
    out.push_back(std::move(up));
  }
  return out;
}

}  // namespace qelt
