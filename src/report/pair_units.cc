#include "report/pair_units.h"

#include <algorithm>
#include <string_view>

#include "analysis/region_analysis.h"
#include "binary/dwarf.h"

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

opcode_hist opcode_histogram(const func& f, std::span<const uint32_t> insns) {
  opcode_hist h;
  for (uint32_t i : insns) {
    if (i < f.insns.size()) ++h[f.insns[i].inst.getOpcode()];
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

std::vector<std::pair<uint64_t, uint64_t>> greedy_match(
    std::span<const pair_candidate> candidates, uint64_t count_a, uint64_t count_b) {
  std::vector<bool> used_a(count_a, false), used_b(count_b, false);
  std::vector<std::pair<uint64_t, uint64_t>> kept;
  for (const pair_candidate& c : candidates) {
    if (c.a >= count_a || c.b >= count_b || used_a[c.a] || used_b[c.b]) continue;
    used_a[c.a] = used_b[c.b] = true;
    kept.emplace_back(c.a, c.b);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::pair<uint64_t, uint64_t>> match_units(std::span<const unit_desc> a,
                                                       std::span<const unit_desc> b) {
  std::vector<pair_candidate> cands;
  for (uint64_t i = 0; i < a.size(); ++i) {
    for (uint64_t j = 0; j < b.size(); ++j) {
      if (a[i].key != b[j].key) continue;
      const double s = opcode_similarity(a[i].histogram, b[j].histogram);
      if (!(s > min_similarity) && !grows_key(a[i].key)) continue;
      const bool exact = a[i].head_source && b[j].head_source &&
                         *a[i].head_source == *b[j].head_source;
      cands.push_back({exact, s, i, j});
    }
  }
  // Ties keep the order of generation, (a, b) ascending.
  std::sort(cands.begin(), cands.end(), [](const pair_candidate& x, const pair_candidate& y) {
    if (x.exact != y.exact) return x.exact;
    if (x.similarity != y.similarity) return x.similarity > y.similarity;
    return std::pair(x.a, x.b) < std::pair(y.a, y.b);
  });
  return greedy_match(cands, a.size(), b.size());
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

std::vector<unit_pair> pair_units(const region_analysis& a, const region_analysis& b) {
  std::vector<unit_pair> out;
  if (!a.func || !b.func) return out;
  const std::vector<unit_desc> da = unit_descriptors(a);
  const std::vector<unit_desc> db = unit_descriptors(b);
  for (const auto& [i, j] : match_units(da, db)) {
    const std::vector<opcode_hist> ha = path_histograms(*a.func, a.units[i].paths);
    const std::vector<opcode_hist> hb = path_histograms(*b.func, b.units[j].paths);
    out.push_back({i, j, match_paths(ha, hb)});
  }
  return out;
}

}  // namespace qelt
