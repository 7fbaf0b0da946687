/*
 * Matches each call against the exception tables' address ranges to get its landing pad, then
 * turns such an edge into the registers that must outlive the call.
 */
#include "analysis/landing_pads.h"

#include <algorithm>

#include "binary/object/binary.h"
#include "binary/object/eh_tables.h"
#include "binary/region/binary_caches.h"

namespace qelt {

std::vector<unwind_edge> unwind_edges(const binary_caches& caches, const func& f) {
  std::vector<unwind_edge> out;
  if (f.binary == nullptr || f.insns.empty()) return out;
  bool any_call = false;
  for (const insn& in : f.insns) any_call = any_call || in.has(insn_flag::call);
  if (!any_call) return out;
  const std::vector<unwind_site> sites =
      landing_pad_sites(eh_frames_of(caches), *f.binary, f.section, f.lo, f.hi);
  if (sites.empty()) return out;
  for (uint32_t i = 0; i < f.insns.size(); ++i) {
    const insn& in = f.insns[i];
    if (!in.has(insn_flag::call) || in.length == 0) continue;
    // The unwinder looks up the byte before the return address.
    const uint64_t at = in.address + in.length - 1;
    // Needs sites sorted by lo and not overlapping, so only the one before the result can hold the
    // call. With sites 0x10-0x20 and 0x30-0x40, a 5-byte call at 0x1b gives 0x1f and matches the
    // first.
    auto site = std::upper_bound(sites.begin(), sites.end(), at,
                                 [](uint64_t a, const unwind_site& s) { return a < s.lo; });
    if (site == sites.begin() || at >= std::prev(site)->hi) continue;
    const uint64_t pad = std::prev(site)->pad;
    unwind_edge e{i, std::nullopt};
    if (const std::optional<uint32_t> k = insn_at(f, pad)) {
      const insn& first = f.insns[*k];
      // A pad in mid-block keeps its edge without a block, so unwind_live falls back to
      // callee-saved registers.
      if (first.block < f.blocks.size() && f.blocks[first.block].first == *k) e.pad = first.block;
    }
    out.push_back(e);
  }
  return out;
}

reg_set unwind_live(const unwind_edge& e, const std::vector<reg_set>& live_in, const reg_model& m) {
  // solve_liveness passes sets that are still growing, so this is recomputed every sweep.
  const reg_set need = e.pad && *e.pad < live_in.size() ? live_in[*e.pad] : m.callee_saved;
  return need - m.call_clobbered;
}

}  // namespace qelt
