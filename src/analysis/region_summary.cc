#include "analysis/region_summary.h"

#include <algorithm>

#include "binary/object/binary.h"

namespace qelt {

namespace {

bool listed(std::span<const uint32_t> list, uint32_t i) {
  return std::binary_search(list.begin(), list.end(), i);
}

bool in_loop(const func& f, uint32_t i) {
  return i < f.insns.size() && f.insns[i].innermost_loop.has_value();
}

// A load or store through the stack pointer, or through the frame pointer
// when the prologue sets one up. Pushes, pops, calls, returns and address
// computations touch the stack but are no references to a stack variable.
bool is_stack_ref(const func& f, const insn& in, const reg_model& rm) {
  if (!in.has_memory) return false;
  if (in.has(insn_flag::call | insn_flag::ret | insn_flag::lea | insn_flag::push_pop))
    return false;
  if (!in.has(insn_flag::load | insn_flag::store)) return false;
  if (in.base >= 0 && in.base == static_cast<int>(rm.sp)) return true;
  return f.frame_pointer && rm.fp >= 0 && in.base == rm.fp;
}

uint32_t count_in(const reg_set& s, const reg_model& rm, reg_class c) {
  return (s & rm.class_units[static_cast<size_t>(c)]).count();
}

}  // namespace

region_summary insn_stats(const func& f, std::span<const uint32_t> list,
                          const insn_entries* entries) {
  region_summary s;
  const reg_model& rm = regs_of_func(f);
  reg_set used;
  for (uint32_t i : list) {
    if (i >= f.insns.size()) continue;
    const insn& in = f.insns[i];
    const bool loop = in.innermost_loop.has_value();
    ++s.insns;
    s.bytes += in.length;
    if (in.has(insn_flag::call)) ++s.calls;
    if (in.has(insn_flag::branch)) ++s.branches;
    if (in.has(insn_flag::cond)) {
      ++s.cond_branches;
      if (loop) ++s.cond_branches_in_loops;
    }
    if (is_stack_ref(f, in, rm)) {
      ++s.stack_refs;
      if (loop) ++s.stack_refs_in_loops;
    }
    if (in.has(insn_flag::dead)) ++s.dead_defs;
    if (in.has(insn_flag::opaque | insn_flag::early_clobber)) ++s.probes;
    s.peak_live.gpr = std::max<uint32_t>(s.peak_live.gpr, in.live_gpr);
    s.peak_live.vec = std::max<uint32_t>(s.peak_live.vec, in.live_vec);
    s.peak_live.mask = std::max<uint32_t>(s.peak_live.mask, in.live_mask);
    if (in.vector_width == 16) ++s.xmm;
    if (in.vector_width == 32) ++s.ymm;
    if (in.vector_width == 64) ++s.zmm;
    auto cls = static_cast<size_t>(in.lowering);
    if (cls < s.classes.size()) ++s.classes[cls];
    used |= in.uses;
    used |= in.defs;
  }
  used &= f.regs_touched;
  used -= rm.sp_set;
  s.regs_used = {count_in(used, rm, reg_class::gpr), count_in(used, rm, reg_class::vec),
                 count_in(used, rm, reg_class::mask)};

  auto count_spill = [&](const spill_slot& slot, uint32_t i, uint32_t& field) {
    ++field;
    if (in_loop(f, i)) ++s.spill_in_loops;
    if (slot.park >= 0)
      ++s.spill_in_registers;
    else
      s.spill_stack_bytes += slot.width;
  };
  if (entries) {
    for (uint32_t i : list) {
      if (size_t(i) + 1 >= entries->first.size()) continue;
      for (uint32_t k = entries->first[i]; k < entries->first[i + 1]; ++k) {
        const insn_entries::entry& e = entries->entries[k];
        switch (e.what) {
          case insn_entries::store: count_spill(f.spill_slots[e.slot], i, s.spill_stores); break;
          case insn_entries::reload: count_spill(f.spill_slots[e.slot], i, s.spill_reloads); break;
          case insn_entries::folded: count_spill(f.spill_slots[e.slot], i, s.spill_folded); break;
          case insn_entries::invariant_load: ++s.invariant_loads_in_loops; break;
          case insn_entries::save: ++s.callee_saved_saves; break;
          case insn_entries::restore: ++s.callee_saved_restores; break;
        }
      }
    }
    return s;
  }
  for (const spill_slot& slot : f.spill_slots) {
    auto count_entries = [&](const std::vector<uint32_t>& entries, uint32_t& field) {
      for (uint32_t i : entries)
        if (listed(list, i)) count_spill(slot, i, field);
    };
    count_entries(slot.stores, s.spill_stores);
    count_entries(slot.reloads, s.spill_reloads);
    count_entries(slot.folded, s.spill_folded);
  }
  for (uint32_t i : f.invariant_loads)
    if (listed(list, i)) ++s.invariant_loads_in_loops;
  for (uint32_t i : f.callee_saved_saves)
    if (listed(list, i)) ++s.callee_saved_saves;
  for (uint32_t i : f.callee_saved_restores)
    if (listed(list, i)) ++s.callee_saved_restores;
  return s;
}

insn_entries index_insn_entries(const func& f) {
  insn_entries ix;
  // Entries may name the instructions of the function's other part, after
  // its own.
  uint32_t top = uint32_t(f.insns.size());
  auto each = [&](auto&& visit) {
    for (uint32_t k = 0; k < f.spill_slots.size(); ++k) {
      const spill_slot& slot = f.spill_slots[k];
      for (uint32_t i : slot.stores) visit(i, k, insn_entries::store);
      for (uint32_t i : slot.reloads) visit(i, k, insn_entries::reload);
      for (uint32_t i : slot.folded) visit(i, k, insn_entries::folded);
    }
    for (uint32_t i : f.invariant_loads) visit(i, 0, insn_entries::invariant_load);
    for (uint32_t i : f.callee_saved_saves) visit(i, 0, insn_entries::save);
    for (uint32_t i : f.callee_saved_restores) visit(i, 0, insn_entries::restore);
  };
  each([&](uint32_t i, uint32_t, insn_entries::kind) { top = std::max(top, i + 1); });
  ix.first.assign(size_t(top) + 1, 0);
  each([&](uint32_t i, uint32_t, insn_entries::kind) { ++ix.first[i + 1]; });
  for (size_t i = 0; i < top; ++i) ix.first[i + 1] += ix.first[i];
  ix.entries.resize(ix.first[top]);
  std::vector<uint32_t> fill(ix.first.begin(), ix.first.end() - 1);
  each([&](uint32_t i, uint32_t k, insn_entries::kind w) { ix.entries[fill[i]++] = {k, w}; });
  return ix;
}

bool insns_within(std::span<const uint32_t> sub, std::span<const uint32_t> list) {
  if (sub.empty()) return true;
  // A list without gaps (a whole function) holds whatever lies in its span.
  if (!list.empty() && size_t(list.back() - list.front()) + 1 == list.size())
    return sub.front() >= list.front() && sub.back() <= list.back();
  return std::all_of(sub.begin(), sub.end(), [&](uint32_t i) { return listed(list, i); });
}

}  // namespace qelt
