#include "analysis/compare/unit_matching.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace qelt {

namespace {

// The used-marks of greedy matching, shared by the separate groups of one
// match, which never share a unit.
struct match_state {
  std::vector<bool> used_a, used_b;
  std::vector<unit_match> kept;

  match_state(uint64_t count_a, uint64_t count_b) : used_a(count_a), used_b(count_b) {}
  bool both_free(uint64_t a, uint64_t b) const {
    return a < used_a.size() && b < used_b.size() && !used_a[a] && !used_b[b];
  }
  void keep(uint64_t a, uint64_t b, uint32_t alike) {
    used_a[a] = used_b[b] = true;
    kept.push_back({a, b, alike});
  }
  // Takes the candidates in order. With `ranked` (sorted unit candidates),
  // each kept one counts the candidates of its rank that share a unit with
  // it and were free when the rank's turn came: more than itself means the
  // rules could not choose.
  void take(std::span<const pair_candidate> candidates, bool ranked = false) {
    size_t run = 0;
    bool marked = false;  // the marks at the start of the run are saved
    std::vector<bool> was_used_a, was_used_b;
    for (size_t k = 0; k < candidates.size(); ++k) {
      const pair_candidate& c = candidates[k];
      if (ranked && (k == 0 || !same_rank(candidates[run], c))) {
        run = k;
        marked = false;
      }
      if (!both_free(c.a, c.b)) continue;
      uint32_t alike = 1;
      if (ranked) {
        // Nothing was taken in this run before its first match.
        if (!marked) {
          was_used_a = used_a;
          was_used_b = used_b;
          marked = true;
        }
        alike = 0;
        for (size_t q = run; q < candidates.size() && same_rank(candidates[run], candidates[q]);
             ++q) {
          const pair_candidate& o = candidates[q];
          if ((o.a == c.a || o.b == c.b) && o.a < used_a.size() && o.b < used_b.size() &&
              !was_used_a[o.a] && !was_used_b[o.b])
            ++alike;
        }
      }
      keep(c.a, c.b, std::max<uint32_t>(alike, 1));
    }
  }
  std::vector<std::pair<uint64_t, uint64_t>> pairs() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    out.reserve(kept.size());
    for (const unit_match& m : kept) out.emplace_back(m.a, m.b);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> greedy_match(
    std::span<const pair_candidate> candidates, uint64_t count_a, uint64_t count_b) {
  match_state state(count_a, count_b);
  state.take(candidates);
  return state.pairs();
}

namespace {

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
  state.take(cands, true);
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
    if (a[i].key != "region" && !places_of(a[i], b[j]).agree) continue;
    ++it->second.next;
    // Units of one mix are told apart by their order alone.
    state.keep(i, j, static_cast<uint32_t>(std::min<size_t>(it->second.b.size(), UINT32_MAX)));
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
  state.take(cands, true);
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
  absl::flat_hash_map<std::pair<std::string, uint32_t>, unit_group> buckets;
  auto bucket = [&](const unit_source& src) -> unit_group& {
    return buckets[std::pair(source_file_key(src.file), src.line)];
  };
  for (uint64_t i : g.a)
    if (a[i].head_source) bucket(*a[i].head_source).a.push_back(i);
  for (uint64_t j : g.b)
    if (b[j].head_source) bucket(*b[j].head_source).b.push_back(j);
  for (const auto& [line, units] : buckets) match_some(a, b, units.a, units.b, state);
  match_some(a, b, still_free(g.a, state.used_a), still_free(g.b, state.used_b), state);
}

// The loops left free by their keys, compared with the free loops of other
// keys at their place: the same frames and heads a few lines apart, or the
// same frames in ISA variants of one function.
void match_across_keys(std::span<const unit_desc> a, std::span<const unit_desc> b,
                       match_state& state) {
  // Heads of one place lie a few lines apart at most: buckets of eight
  // lines, each unit compared with its own bucket and the next one up.
  using place = std::pair<std::string, uint32_t>;
  auto place_of = [](const unit_desc& d, uint32_t shift) {
    const bool variant = isa_free_name(d.place->own_function) != d.place->own_function;
    return place(chain_key(*d.place), variant ? 0 : (d.place->frames.back().line + shift) / 8);
  };
  absl::flat_hash_map<place, unit_group> at;
  for (uint32_t shift : {0u, 4u}) {
    at.clear();
    for (uint64_t i = 0; i < a.size(); ++i)
      if (!state.used_a[i] && a[i].key != "region" && a[i].place)
        at[place_of(a[i], shift)].a.push_back(i);
    for (uint64_t j = 0; j < b.size(); ++j)
      if (!state.used_b[j] && b[j].key != "region" && b[j].place)
        if (auto it = at.find(place_of(b[j], shift)); it != at.end()) it->second.b.push_back(j);
    for (const auto& [where, units] : at) match_some(a, b, units.a, units.b, state);
  }
}

}  // namespace

std::vector<unit_match> match_units_counted(std::span<const unit_desc> a,
                                            std::span<const unit_desc> b) {
  absl::flat_hash_map<std::string_view, unit_group> groups;
  for (uint64_t j = 0; j < b.size(); ++j) groups[b[j].key].b.push_back(j);
  for (uint64_t i = 0; i < a.size(); ++i)
    if (auto it = groups.find(a[i].key); it != groups.end()) it->second.a.push_back(i);
  match_state state(a.size(), b.size());
  // Few enough units: every unit of A against every unit of B, in one
  // candidate order, so that a loop of another key at the same place can win
  // over one of the same key in another role.
  if (a.size() * b.size() <= full_comparison_pairs) {
    std::vector<uint64_t> ia(a.size()), ib(b.size());
    std::iota(ia.begin(), ia.end(), uint64_t{0});
    std::iota(ib.begin(), ib.end(), uint64_t{0});
    match_every_pair(a, b, ia, ib, state);
  } else {
    for (const auto& [key, g] : groups) {
      if (g.a.empty()) continue;
      if (g.a.size() * g.b.size() <= full_comparison_pairs)
        match_every_pair(a, b, g.a, g.b, state);
      else
        match_large_group(a, b, g, state);
    }
    match_across_keys(a, b, state);
  }
  std::sort(state.kept.begin(), state.kept.end(), [](const unit_match& x, const unit_match& y) {
    return std::pair(x.a, x.b) < std::pair(y.a, y.b);
  });
  return std::move(state.kept);
}

std::vector<std::pair<uint64_t, uint64_t>> match_units(std::span<const unit_desc> a,
                                                       std::span<const unit_desc> b) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const unit_match& m : match_units_counted(a, b)) out.emplace_back(m.a, m.b);
  return out;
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

}  // namespace qelt
