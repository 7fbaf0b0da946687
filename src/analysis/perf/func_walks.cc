#include "analysis/perf/func_walks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "binary/decode/func.h"
#include "binary/machine/target.h"
#include "core/stable_order.h"

namespace qelt {

namespace {

// The stores of a function that later loads of their block may overlap, found
// through 8-byte slots of the memory behind each base register: each slot
// keeps, per byte, the newest store that wrote it. A store is out of play
// once its block ends, a call passes, or its base register is written; those
// are thresholds on the storing instruction's index, so nothing is ever
// removed and every access costs at most nine slot lookups, however many
// stores came before it.
class store_slots {
 public:
  // The newest store in play that overlaps [lo, hi) behind `base`; null when
  // there is none.
  const store_record* newest_overlapping(int16_t base, int64_t lo, int64_t hi) const {
    const store_record* best = nullptr;
    for_bytes(lo, hi, [&](int64_t slot, unsigned first, unsigned last) {
      auto it = slots_.find({base, slot});
      if (it == slots_.end()) return;
      for (unsigned b = first; b < last; ++b) {
        const int32_t k = it->second[b];
        if (k < 0 || !in_play(stores_[size_t(k)])) continue;
        if (!best || stores_[size_t(k)].insn > best->insn) best = &stores_[size_t(k)];
      }
    });
    return best;
  }

  void add(const store_record& st) {
    const int32_t k = int32_t(stores_.size());
    stores_.push_back(st);
    for_bytes(st.lo, st.hi, [&](int64_t slot, unsigned first, unsigned last) {
      auto [it, fresh] = slots_.try_emplace({st.base, slot});
      if (fresh) it->second.fill(-1);
      for (unsigned b = first; b < last; ++b) it->second[b] = k;
    });
  }

  // Every store before instruction k is out of play (a new block, a call).
  void drop_all_before(uint32_t k) { all_from_ = k; }
  // Every store before instruction k based on `unit` is out of play.
  void drop_based_before(unsigned unit, uint32_t k) {
    if (unit < base_from_.size()) base_from_[unit] = k;
  }

 private:
  bool in_play(const store_record& st) const {
    return st.insn >= all_from_ && st.insn >= base_from_[size_t(st.base)];
  }
  // Calls visit(slot, first byte, end byte) for each slot [lo, hi) touches.
  template <class F>
  static void for_bytes(int64_t lo, int64_t hi, const F& visit) {
    for (int64_t slot = lo >> 3; slot <= (hi - 1) >> 3; ++slot) {
      const int64_t from = std::max(lo, slot * 8), to = std::min(hi, slot * 8 + 8);
      visit(slot, unsigned(from - slot * 8), unsigned(to - slot * 8));
    }
  }

  std::vector<store_record> stores_;
  absl::flat_hash_map<std::pair<int16_t, int64_t>, std::array<int32_t, 8>> slots_;
  uint32_t all_from_ = 0;
  std::array<uint32_t, reg_set::capacity> base_from_{};
};

std::vector<forward_miss> forward_misses(const func& f) {
  std::vector<forward_miss> out;
  store_slots stores;
  for (const block& b : f.blocks) {
    stores.drop_all_before(b.first);
    for (uint32_t k = b.first; k <= b.last && k < f.insns.size(); ++k) {
      const insn& in = f.insns[k];
      const bool simple = in.has_memory && !in.has(insn_flag::lea) && in.index < 0 &&
                          !in.rip_relative && !in.segment_override && in.base >= 0 &&
                          size_t(in.base) < reg_set::capacity && in.access_size != 0;
      const int64_t lo = in.displacement;
      const int64_t hi = lo + in.access_size;
      if (simple && in.has(insn_flag::load)) {
        const store_record* st = stores.newest_overlapping(in.base, lo, hi);
        if (st && !(lo >= st->lo && hi <= st->hi)) out.push_back({k, st->insn});
      }
      if (simple && in.has(insn_flag::store)) stores.add({in.base, lo, hi, k});
      // Past a call the stores have retired and the callee may have written
      // the memory again: nothing forwards from them.
      if (in.has(insn_flag::call)) stores.drop_all_before(k + 1);
      for (unsigned u : in.defs) stores.drop_based_before(u, k + 1);
    }
  }
  // Blocks follow the instructions, so this is a formality.
  stable_sort_by(out, [](const forward_miss& a, const forward_miss& b) { return a.load < b.load; });
  return out;
}

// In address order and regardless of control flow: a 256- or 512-bit VEX or
// EVEX instruction dirties the upper state, VZEROUPPER (or VZEROALL) and a
// call clean it.
void dirty_upper_walk(const func& f, func_walks& out) {
  bool dirty = false;
  for (uint32_t i = 0; i < f.insns.size(); ++i) {
    const insn& in = f.insns[i];
    if (in.has(insn_flag::vzeroupper)) {
      dirty = false;
      continue;
    }
    const bool jump_out =
        in.has(insn_flag::branch) && !in.has(insn_flag::cond) && !in.ref().empty();
    if (in.has(insn_flag::call | insn_flag::ret) || jump_out) {
      if (dirty) out.dirty_exits.push_back(i);
      if (in.has(insn_flag::call)) dirty = false;
      continue;
    }
    if (in.has(insn_flag::sse) && dirty) out.dirty_sse.push_back(i);
    if (in.has(insn_flag::vex | insn_flag::evex) && in.vector_width >= 32) dirty = true;
  }
}

}  // namespace

func_walks walk_func(const func& f) {
  func_walks out;
  out.forward_misses = forward_misses(f);
  dirty_upper_walk(f, out);
  return out;
}

}  // namespace qelt
