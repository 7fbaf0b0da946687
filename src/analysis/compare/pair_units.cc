#include "analysis/compare/pair_units.h"

#include <algorithm>
#include <optional>
#include <functional>
#include <numeric>
#include <string_view>
#include <tuple>
#include <utility>

#include "analysis/compare/operations.h"
#include "analysis/compare/path_branches.h"
#include "analysis/region_analysis.h"
#include "binary/decode/func.h"
#include "binary/dwarf/dwarf.h"
#include "core/fmt.h"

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
  if (source_file_key(a->file) != source_file_key(b->file)) return false;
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

double mix_similarity(const opcode_hist& a, const opcode_hist& b) {
  int64_t total_a = 0, total_b = 0;
  for (const auto& [op, n] : a) total_a += n;
  for (const auto& [op, n] : b) total_b += n;
  if (total_a <= 0 || total_b <= 0) return 0;
  // min(n/total_a, m/total_b) summed over total_a·total_b, in integers, so
  // that equal mixes give exactly 1 whatever the order of the sum.
  __int128 shared = 0;
  for (const auto& [op, n] : a)
    if (auto it = b.find(op); it != b.end())
      shared += std::min(__int128{n} * total_b, __int128{it->second} * total_a);
  return std::min(1.0, static_cast<double>(shared) /
                           (static_cast<double>(total_a) * static_cast<double>(total_b)));
}

namespace {

// The head source the reports show of a loop at `p`: its own function's
// line, in the file as the debug information names it, with the call sites
// nearest first.
unit_source head_of(const source_place& p) {
  unit_source head;
  if (p.frames.empty() || p.paths.size() != p.frames.size()) return head;
  head.file = p.paths.back();
  head.line = p.frames.back().line;
  for (size_t k = p.frames.size() - 1; k-- > 0;) head.inlined_at.push_back({p.paths[k], p.frames[k].line});
  return head;
}

// The bytes moved per iteration through memory operands, on the busiest path
// (over all the unit's instructions when it has no paths).
uint64_t bytes_moved(const func& f, const unit& u) {
  auto sum = [&](std::span<const uint32_t> insns) {
    uint64_t n = 0;
    for (uint32_t i : insns)
      if (i < f.insns.size() && f.insns[i].has_memory) n += f.insns[i].access_size;
    return n;
  };
  if (u.paths.empty()) return sum(u.insns);
  uint64_t most = 0;
  for (const path& p : u.paths) most = std::max(most, sum(p.insns));
  return most;
}

// A place with its lines, which the loops of one source loop share.
std::string full_place_key(const source_place& p) {
  std::string key = chain_key(p);
  for (const place_frame& f : p.frames) key += qelt::format(":{}", f.line);
  return key;
}

// Whether an instruction on xmm registers works on packed elements: a
// packed integer operation (PSUBUSW, VPSHUFB) or a packed floating-point one
// (ADDPS, VMULPD), not a scalar one (ADDSD, MOVSS, MOVQ) nor the zeroing of
// a register that scalar code does too.
bool packed_xmm_operation(const insn& in) {
  if (in.vector_width < 16 || in.has(insn_flag::zero_idiom)) return false;
  std::string_view m = in.mnemonic();
  if (m.starts_with('v')) m.remove_prefix(1);
  return m.starts_with('p') || m.ends_with("ps") || m.ends_with("pd");
}

// Whether a loop moves vectors: a memory access of 16 bytes or more, a
// register of 32 bytes or more, or a packed operation on xmm registers (a
// scalar floating-point operation names an xmm register too; a vector
// epilogue may load 8 bytes and work on them packed).
bool moves_vectors(const func& f, const unit& u) {
  for (uint32_t i : u.insns) {
    if (i >= f.insns.size()) continue;
    const insn& in = f.insns[i];
    if ((in.has_memory && in.access_size >= 16) || in.vector_width >= 32 ||
        packed_xmm_operation(in))
      return true;
  }
  return false;
}

// A count the trip walk bounds by a small constant, as an epilogue's or a
// remainder's is.
constexpr int64_t small_count = 64;
bool small_constant_count(const func& f, const unit& u) {
  if (!u.is_loop() || *u.loop_index >= f.trips.loops.size()) return false;
  const loop_trip& t = f.trips.loops[*u.loop_index];
  return t.kind == trip_kind::bounded && t.most.terms.empty() && t.most.hi.den > 0 &&
         t.most.hi.num <= small_count * t.most.hi.den;
}

// The roles of the loops at each place (frames and lines): per kind (vector
// or scalar) the loops moving the most bytes per iteration are its main
// loops, the others remainders, and a loop of a small constant count is a
// remainder beside any loop of a larger count; the loops moving the most of
// all are the place's main loops.
void set_roles(std::vector<unit_desc>& units, const std::vector<bool>& small) {
  struct at_place {
    uint64_t most = 0;
    uint64_t most_of_kind[2] = {0, 0};
    bool larger_count = false;  // a loop whose count is not small
  };
  absl::flat_hash_map<std::string, at_place> places;
  for (size_t k = 0; k < units.size(); ++k) {
    const unit_desc& d = units[k];
    if (!d.place) continue;
    at_place& p = places[full_place_key(*d.place)];
    p.most = std::max(p.most, d.bytes_per_iter);
    uint64_t& kind = p.most_of_kind[d.vector];
    kind = std::max(kind, d.bytes_per_iter);
    p.larger_count = p.larger_count || !small[k];
  }
  for (size_t k = 0; k < units.size(); ++k) {
    unit_desc& d = units[k];
    if (!d.place) continue;
    const at_place& p = places[full_place_key(*d.place)];
    d.place_main = d.bytes_per_iter == p.most;
    d.remainder = d.bytes_per_iter < p.most_of_kind[d.vector] || (small[k] && p.larger_count);
  }
}

// Ranks the copies of each inlined loop (the loops whose places have the
// same frames) by their call sites' lines.
void set_site_ranks(std::vector<unit_desc>& units) {
  using sites = std::vector<uint32_t>;
  absl::flat_hash_map<std::string, std::vector<sites>> seen;
  auto sites_of = [](const source_place& p) {
    sites out;
    for (size_t k = 0; k + 1 < p.frames.size(); ++k) out.push_back(p.frames[k].line);
    return out;
  };
  for (const unit_desc& d : units)
    if (d.place) seen[chain_key(*d.place)].push_back(sites_of(*d.place));
  for (auto& [chain, list] : seen) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  for (unit_desc& d : units) {
    if (!d.place) continue;
    const std::vector<sites>& list = seen[chain_key(*d.place)];
    d.site_count = static_cast<uint32_t>(list.size());
    d.site_rank = static_cast<uint32_t>(
        std::lower_bound(list.begin(), list.end(), sites_of(*d.place)) - list.begin());
  }
}

}  // namespace

std::vector<unit_desc> unit_descriptors(const region_analysis& region) {
  std::vector<unit_desc> out;
  if (!region.func) return out;
  const func& f = *region.func;
  out.reserve(region.units.size());
  std::vector<bool> small;
  small.reserve(region.units.size());
  for (const unit& u : region.units) {
    unit_desc d;
    d.key = unit_key(f, u);
    if (std::optional<uint64_t> at = head_address(f, u)) {
      if (u.is_loop() && *u.loop_index < f.loops.size()) {
        const loop& l = f.loops[*u.loop_index];
        if ((d.place = loop_place(dwarf_of(region), f, l))) d.head_source = head_of(*d.place);
      } else if (std::optional<source_line> src =
                     dwarf_of(region) ? source_frames(*dwarf_of(region), f, *at) : std::nullopt) {
        d.head_source = unit_source{std::move(src->file), src->line, {}};
      }
    }
    // Families, not operations: a loop and its vectorised form share them.
    for (uint32_t k : u.insns)
      if (k < f.insns.size()) ++d.histogram[family_of(f, f.insns[k])];
    d.exact_count = exact_trip_count(f, u);
    if (u.is_loop()) {
      d.bytes_per_iter = bytes_moved(f, u);
      d.vector = moves_vectors(f, u);
    }
    small.push_back(small_constant_count(f, u));
    out.push_back(std::move(d));
  }
  set_roles(out, small);
  set_site_ranks(out);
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

// Whether two unit candidates rank alike: nothing but their order of
// generation tells them apart.
bool same_rank(const pair_candidate& x, const pair_candidate& y) {
  return x.exact == y.exact && x.sites_alike == y.sites_alike &&
         x.counts_alike == y.counts_alike && x.roles_alike == y.roles_alike &&
         x.keys_alike == y.keys_alike && x.similarity == y.similarity &&
         x.site_distance == y.site_distance && x.overlap == y.overlap;
}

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

uint8_t role_likeness(const unit_desc& a, const unit_desc& b) {
  // Roles are those among the loops of a place; without one, none differ.
  if (!a.place || !b.place) return 7;
  return static_cast<uint8_t>(4 * (a.remainder == b.remainder) + 2 * (a.vector == b.vector) +
                              (a.place_main == b.place_main));
}

bool unit_candidate_before(const pair_candidate& x, const pair_candidate& y) {
  if (x.exact != y.exact) return x.exact;
  if (x.sites_alike != y.sites_alike) return x.sites_alike;
  if (x.counts_alike != y.counts_alike) return x.counts_alike > y.counts_alike;
  if (x.roles_alike != y.roles_alike) return x.roles_alike > y.roles_alike;
  if (x.keys_alike != y.keys_alike) return x.keys_alike;
  if (x.similarity != y.similarity) return x.similarity > y.similarity;
  if (x.site_distance != y.site_distance) return x.site_distance < y.site_distance;
  if (x.overlap != y.overlap) return x.overlap > y.overlap;
  return std::pair(x.a, x.b) < std::pair(y.a, y.b);
}

std::vector<std::pair<uint64_t, uint64_t>> greedy_match(
    std::span<const pair_candidate> candidates, uint64_t count_a, uint64_t count_b) {
  match_state state(count_a, count_b);
  state.take(candidates);
  return state.pairs();
}

namespace {

// How the source places of two loop units compare: by their frames where
// both have them, else by their head lines (none: any place agrees).
place_match places_of(const unit_desc& x, const unit_desc& y) {
  if (x.place && y.place) return compare_places(*x.place, *y.place);
  place_match m;
  m.agree = heads_close(x.head_source, y.head_source);
  m.same_head = x.head_source && y.head_source && m.agree &&
                 x.head_source->line == y.head_source->line;
  return m;
}

// The candidate (i, j) of two units, when they are one: units of one trip
// key, or loops of different keys at the same source place (two builds may
// know the trips of one loop differently).
std::optional<pair_candidate> unit_candidate(std::span<const unit_desc> a,
                                             std::span<const unit_desc> b, uint64_t i,
                                             uint64_t j) {
  const unit_desc& x = a[i];
  const unit_desc& y = b[j];
  const bool keys_alike = x.key == y.key;
  const bool regions = x.key == "region" || y.key == "region";
  if (regions && !keys_alike) return std::nullopt;
  // A region has one region unit, which has no wrong partner to take; its
  // head is the function's entry, which moves with the function.
  place_match m;
  if (!regions) {
    m = places_of(x, y);
    if (!m.agree || (!keys_alike && !(x.place && y.place))) return std::nullopt;
  }
  // Copies of one inlined loop: the k-th of one side is the k-th of the
  // other when both have as many (whatever lines moved), else the one at the
  // same call sites.
  const bool sites = !x.place || !y.place ||
                     (x.place->frames.size() == y.place->frames.size() &&
                      (x.site_count == y.site_count ? x.site_rank == y.site_rank : m.same_sites));
  const bool exact = m.same_head;
  const double s = mix_similarity(x.histogram, y.histogram);
  // Scaling loops with the same inputs, and loops of one key at the same
  // source place (a scalar loop and its vector form), pair whatever their
  // mix.
  if (!(s > min_similarity) && !(keys_alike && (grows_key(x.key) || (exact && sites))))
    return std::nullopt;
  pair_candidate c;
  c.exact = exact;
  c.similarity = s;
  c.a = i;
  c.b = j;
  c.counts_alike = x.exact_count != y.exact_count ? 0 : x.exact_count ? 2 : 1;
  c.roles_alike = role_likeness(x, y);
  c.keys_alike = keys_alike;
  c.overlap = opcode_similarity(x.histogram, y.histogram);
  c.sites_alike = sites;
  c.site_distance = m.site_distance;
  return c;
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

}  // namespace

namespace {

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
