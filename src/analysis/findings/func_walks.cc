#include "analysis/findings/func_walks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "analysis/analysis_caches.h"
#include "analysis/vector_calls.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "binary/object/binary.h"
#include "binary/object/function_names.h"
#include "binary/machine/target.h"
#include "core/stable_order.h"
#include "llvm/MC/MCInstrInfo.h"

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

  // Whether some store may still be in play: none is once a block ends or a
  // call passes until the next store, and most instructions then need no
  // lookup and no threshold moved (a later store is past any threshold).
  bool any_in_play() const { return !stores_.empty() && stores_.back().insn >= all_from_; }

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
      if (simple && in.has(insn_flag::load) && stores.any_in_play()) {
        const store_record* st = stores.newest_overlapping(in.base, lo, hi);
        if (st && !(lo >= st->lo && hi <= st->hi)) out.push_back({k, st->insn});
      }
      if (simple && in.has(insn_flag::store)) stores.add({in.base, lo, hi, k});
      // Past a call the stores have retired and the callee may have written
      // the memory again: nothing forwards from them.
      if (in.has(insn_flag::call)) stores.drop_all_before(k + 1);
      if (stores.any_in_play())
        for (unsigned u : in.defs) stores.drop_based_before(u, k + 1);
    }
  }
  // Blocks follow the instructions, so this is a formality.
  stable_sort_by(out, [](const forward_miss& a, const forward_miss& b) { return a.load < b.load; });
  return out;
}

// The upper vector state along the function's control flow. It is the
// processor's, not a register's: a 256- or 512-bit VEX or EVEX write makes
// it dirty, and only VZEROUPPER (or VZEROALL) makes it clean again; a
// 128-bit VEX write zeroes its register's upper bits but leaves the state
// dirty. Legacy SSE leaves it as it is. A call is taken to return clean, as
// the ABI's code does, unless it passed upper halves that hold data. Beside
// the state the walk keeps the registers whose upper halves hold data (a
// 256-bit write puts it there, a 128-bit one zeroes it): where a return or a
// call hands one of those on, a vzeroupper would destroy the data, and the
// code on the other side is vector code, not SSE.
struct upper_state {
  bool dirty = false;
  reg_set wide;  // registers whose upper halves hold data

  bool operator==(const upper_state&) const = default;
  upper_state& operator|=(const upper_state& o) {
    dirty = dirty || o.dirty;
    wide |= o.wide;
    return *this;
  }
};

class upper_state_walk {
 public:
  upper_state_walk(const func& f, const target& t, const analysis_caches* caches)
      : f_(f), t_(t), m_(t.regs), caches_(caches) {
    const reg_set vec = m_.class_units[static_cast<size_t>(reg_class::vec)];
    // A 256- or 512-bit result comes back in the first vector return
    // register alone (ymm0, zmm0): a larger aggregate returns in memory.
    const reg_set returned = (m_.live_at_return - m_.callee_saved) & vec;
    if (returned.any()) returned_.set(*returned.begin());
    passed_ = m_.entry_live & vec;
  }

  // Both lists of `out`, with the state followed along the function's
  // control flow.
  void run(func_walks& out) {
    if (f_.blocks.empty()) {
      // Without blocks, address order stands for the control flow.
      upper_state st;
      for (uint32_t i = 0; i < f_.insns.size(); ++i) step(i, st, &out);
      return;
    }
    // Only a VEX or EVEX write makes the state dirty: without one it stays
    // clean everywhere and neither list gets an entry.
    if (std::none_of(f_.insns.begin(), f_.insns.end(),
                     [](const insn& in) { return in.has(insn_flag::vex | insn_flag::evex); }))
      return;
    const size_t n = f_.blocks.size();
    std::vector<upper_state> exit(n);
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t b = 0; b < n; ++b) {
        upper_state st = entry_of(b, exit);
        const block& bl = f_.blocks[b];
        for (uint32_t i = bl.first; i <= bl.last && i < f_.insns.size(); ++i) step(i, st, nullptr);
        if (st != exit[b]) {
          exit[b] = st;
          changed = true;
        }
      }
    }
    for (size_t b = 0; b < n; ++b) {
      upper_state st = entry_of(b, exit);
      const block& bl = f_.blocks[b];
      for (uint32_t i = bl.first; i <= bl.last && i < f_.insns.size(); ++i) step(i, st, &out);
    }
  }

 private:
  // What may hold when block b begins: what its predecessors leave. The
  // function begins clean. A block that nothing jumps to (a landing pad, a
  // jump table's target past an indirect jump) takes what the block before it
  // in address order leaves, as no control flow is known there.
  upper_state entry_of(size_t b, const std::vector<upper_state>& exit) const {
    if (b == 0) return {};
    const block& bl = f_.blocks[b];
    if (bl.preds.empty()) return exit[b - 1];
    upper_state in;
    for (uint32_t p : bl.preds)
      if (p < exit.size()) in |= exit[p];
    return in;
  }

  // Some register whose upper half holds data is one that the code on the
  // other side of the exit reads: a return's wide result, or what the
  // function's callers read after calling it; a call's or tail jump's wide
  // arguments, or what a function of the same binary reads before writing it.
  bool hands_on(const insn& in, const reg_set& wide) const {
    const bool ret = in.has(insn_flag::ret);
    if ((wide & (ret ? returned_ : passed_)).any()) return true;
    const binary* bin = f_.binary;
    if (bin == nullptr || caches_ == nullptr) return false;
    if (ret)
      return function_starting_at(*bin, f_.section, f_.lo) != nullptr &&
             (wide & vector_results(*caches_, f_.section, f_.lo)).any();
    // In an object file a relocated call goes where the linker puts it.
    if (!in.branch_target || in.has(insn_flag::indirect) ||
        (bin->relocatable &&
         relocation_within(*bin, f_.section, in.address, in.address + in.length)))
      return false;
    return (wide & vector_inputs(*caches_, f_.section, *in.branch_target)).any();
  }

  void step(uint32_t i, upper_state& st, func_walks* out) const {
    const insn& in = f_.insns[i];
    if (in.has(insn_flag::vzeroupper)) {
      st = {};
      return;
    }
    const bool jump_out =
        in.has(insn_flag::branch) && !in.has(insn_flag::cond) && !reference_name(f_, in).empty();
    if (in.has(insn_flag::call | insn_flag::ret) || jump_out) {
      const bool passes = st.dirty && st.wide.any() && hands_on(in, st.wide);
      if (out && st.dirty && !passes) out->dirty_exits.push_back(i);
      // The callee gets back what it was handed: its results come back in
      // the same registers, and the state stays dirty.
      if (in.has(insn_flag::call) && !passes) st = {};
      return;
    }
    if (out && in.has(insn_flag::sse) && st.dirty) out->dirty_sse.push_back(i);
    if (in.has(insn_flag::vex | insn_flag::evex)) write_vectors(in, st);
  }

  // The explicit vector destinations of a VEX or EVEX instruction: 256 bits
  // or wider put data in their upper halves and dirty the state; narrower
  // ones zero their upper halves.
  void write_vectors(const insn& in, upper_state& st) const {
    if (!t_.mii || in.inst.getOpcode() >= t_.mii->getNumOpcodes()) return;
    const unsigned defs =
        std::min<unsigned>(t_.mii->get(in.inst.getOpcode()).getNumDefs(), in.inst.getNumOperands());
    for (unsigned k = 0; k < defs; ++k) {
      const llvm::MCOperand& op = in.inst.getOperand(k);
      if (!op.isReg() || op.getReg() >= m_.infos.size()) continue;
      const reg_info& r = m_.infos[op.getReg()];
      if (r.cls != reg_class::vec || r.reg_unit < 0) continue;
      if (r.width >= 32) {
        st.wide.set(unsigned(r.reg_unit));
        st.dirty = true;
      } else {
        st.wide.reset(unsigned(r.reg_unit));
      }
    }
  }

  const func& f_;
  const target& t_;
  const reg_model& m_;
  const analysis_caches* caches_;
  reg_set returned_;  // the vector register that carries a wide result
  reg_set passed_;    // vector registers that carry arguments
};

}  // namespace

func_walks walk_func(const func& f, const analysis_caches* caches) {
  func_walks out;
  out.forward_misses = forward_misses(f);
  if (f.binary && f.binary->target) upper_state_walk(f, *f.binary->target, caches).run(out);
  return out;
}

}  // namespace qelt
