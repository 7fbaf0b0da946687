#include "analysis/compare/unit_descriptors.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "analysis/compare/operations.h"
#include "analysis/region_analysis.h"
#include "binary/decode/func.h"
#include "binary/dwarf/dwarf.h"
#include "core/fmt.h"

namespace qelt {

namespace {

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

}  // namespace qelt
