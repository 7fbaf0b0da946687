#include "analysis/stack_offsets.h"

#include <map>
#include <utility>

#include "binary/machine/target.h"

namespace qelt {

namespace {

// Meet of two states of one register at a join: known only when both paths
// agree on anchor and offset.
stack_offset meet(const stack_offset& a, const stack_offset& b) {
  if (a.known && b.known && a.anchor == b.anchor && a.offset == b.offset) return a;
  return {};
}

bool same(const stack_offset& a, const stack_offset& b) {
  if (a.known != b.known) return false;
  return !a.known || (a.anchor == b.anchor && a.offset == b.offset);
}

// Ordered by anchor as an unsigned number, then offset.
struct offset_key {
  uint64_t anchor;
  int64_t offset;
  auto operator<=>(const offset_key&) const = default;
};

stack_offset most_frequent(const std::map<offset_key, uint64_t>& counts) {
  stack_offset best;
  uint64_t best_count = 0;
  for (const auto& [k, n] : counts) {
    if (n > best_count) {  // strictly greater: the smallest value wins a tie
      best_count = n;
      best = {static_cast<int64_t>(k.anchor), k.offset, true};
    }
  }
  return best;
}

// Sizes `s` for `f` (null: empty), every state unknown and unset.
void reset_part_states(const func* f, part_stack_states& s) {
  const size_t blocks = f ? f->blocks.size() : 0;
  s.block_entry.assign(blocks, stack_state{});
  s.block_set.assign(blocks, 0);
  s.insn_states.assign(f ? f->insns.size() : 0, stack_state{});
  s.worklist.clear();
  s.worklist.reserve(blocks);
}

// Runs the propagation from block `start` with entry state `entry` over the
// blocks of `f`, updating `s` in place. Blocks already set are met with what
// reaches them (a register stays known only when every path agrees), and
// processed again when their entry state changed.
void propagate_stack_offsets(const func& f, const target& t, part_stack_states& s,
                             uint32_t start, const stack_state& entry) {
  if (start >= f.blocks.size()) return;
  s.block_entry[start] = entry;
  s.block_set[start] = 1;
  s.worklist.clear();
  s.worklist.push_back(start);
  while (!s.worklist.empty()) {
    uint32_t c = s.worklist.back();
    s.worklist.pop_back();
    const block& b = f.blocks[c];
    stack_state cur = s.block_entry[c];
    for (uint32_t i = b.first; i <= b.last && i < f.insns.size(); ++i) {
      s.insn_states[i] = cur;
      stack_transfer(t, f.insns[i], cur);
    }
    for (uint32_t succ : b.succs) {
      if (succ >= f.blocks.size()) continue;
      if (!s.block_set[succ]) {
        s.block_entry[succ] = cur;
        s.block_set[succ] = 1;
        s.worklist.push_back(succ);
        continue;
      }
      stack_state& old = s.block_entry[succ];
      stack_state met{meet(old.sp, cur.sp), meet(old.fp, cur.fp)};
      bool changed = !same(old.sp, met.sp) || !same(old.fp, met.fp);
      old = met;
      if (changed) s.worklist.push_back(succ);
    }
  }
}

// The most frequent (anchor, offset) among the known rsp states before
// rsp-based memory operands (and the same for rbp) of `f`, pushes and pops
// left out; ties go to the smallest value. Used by compute_stack_offsets.
void dominant_states(const func& f, const target& t, const part_stack_states& s,
                     stack_offset& sp, stack_offset& fp) {
  std::map<offset_key, uint64_t> sp_counts, fp_counts;
  const int sp_unit = t.regs.sp;
  const int fp_unit = t.regs.fp;
  for (size_t i = 0; i < f.insns.size() && i < s.insn_states.size(); ++i) {
    const insn& in = f.insns[i];
    if (!in.has_memory || in.has(insn_flag::push_pop)) continue;
    const stack_state& st = s.insn_states[i];
    if (in.base == sp_unit && st.sp.known)
      ++sp_counts[{static_cast<uint64_t>(st.sp.anchor), st.sp.offset}];
    if (fp_unit >= 0 && in.base == fp_unit && st.fp.known)
      ++fp_counts[{static_cast<uint64_t>(st.fp.anchor), st.fp.offset}];
  }
  sp = most_frequent(sp_counts);
  fp = most_frequent(fp_counts);
}

}  // namespace

part_offsets compute_stack_offsets(const target& t, const func* hot, const func* cold) {
  part_offsets r;
  compute_stack_offsets(t, hot, cold, r);
  return r;
}

void compute_stack_offsets(const target& t, const func* hot, const func* cold, part_offsets& r) {
  const bool hot_blocks = hot && !hot->blocks.empty();
  reset_part_states(hot, r.hot);
  reset_part_states(cold, r.cold);
  r.dominant_sp = {};
  r.dominant_fp = {};
  if (hot_blocks) {
    stack_state entry;
    entry.sp = {0, -8, true};
    propagate_stack_offsets(*hot, t, r.hot, 0, entry);
    dominant_states(*hot, t, r.hot, r.dominant_sp, r.dominant_fp);
  }
  const stack_state seed{r.dominant_sp, r.dominant_fp};
  auto fill_unset = [&](const func* f, part_stack_states& s) {
    if (!f) return;
    for (uint32_t b = 0; b < f->blocks.size(); ++b)
      if (!s.block_set[b]) propagate_stack_offsets(*f, t, s, b, seed);
  };
  fill_unset(hot, r.hot);
  fill_unset(cold, r.cold);
}

}  // namespace qelt
