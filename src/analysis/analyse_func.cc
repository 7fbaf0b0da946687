#include "analysis/analyse_func.h"

#include "analysis/analysis_caches.h"
#include "analysis/blocks.h"
#include "analysis/callee_writes.h"
#include "analysis/landing_pads.h"
#include "analysis/liveness.h"
#include "analysis/loops.h"
#include "analysis/noreturn_calls.h"
#include "analysis/spills.h"
#include "binary/object/binary.h"
#include "binary/decode/frame.h"

namespace qelt {

namespace {

// Code that runs off the end of its symbol (into the next function, or a
// body whose final return the symbol does not cover) leaves the function as
// a return would, so its results are needed as at a return. A last block
// ending in a call is taken for a call that does not return.
void mark_run_off(const func& f, const reg_model& m, std::vector<reg_set>& exit_live) {
  const block& last = f.blocks.back();
  if (!last.succs.empty()) return;
  const insn& w = f.insns[last.last];
  constexpr uint32_t leaves =
      insn_flag::branch | insn_flag::ret | insn_flag::trap | insn_flag::call;
  if (!w.has(leaves)) exit_live.back() = exit_live.back() | m.live_at_return;
}

}  // namespace

void analyse_func(const analysis_caches& caches, func& f) {
  if (f.insns.empty() || !f.binary || !f.binary->target) return;
  const target& t = *f.binary->target;
  const reg_model& m = t.regs;

  // Read before the calls below change what decoding left.
  share_own_writes(caches, f);
  mark_dwarf_noreturn_calls(caches, f);
  mark_local_noreturn_calls(caches, f);
  narrow_local_calls(caches, f, m);
  std::vector<reg_set> exit_live = build_blocks(f, m.callee_saved | m.entry_live);
  mark_run_off(f, m, exit_live);
  const std::vector<unwind_edge> unwind = unwind_edges(caches.loaded, f);
  mark_unreached(f, unwind);
  {
    block_liveness live = solve_liveness(f, exit_live, unwind);
    exit_live = {};

    const frame_facts frame = scan_prologue(t, f.insns);
    f.frame_size = frame.frame_size;
    f.realign = frame.realign;
    f.pushes = frame.pushes;
    f.frame_pointer = frame.frame_pointer;

    const reg_set reserved = reserved_registers(m, f.frame_pointer);
    f.regs_touched = touched_registers(f, m);
    f.allocatable_touched =
        f.regs_touched - reserved - m.class_units[static_cast<size_t>(reg_class::flags)];

    const available_registers avail = available_of(f, m, f.regs_touched, reserved);
    f.gpr_avail = avail.gpr;
    f.vec_avail = avail.vec;
    f.mask_avail = avail.mask;

    set_insn_liveness(f, m, live, unwind);
    // Past an indirect jump the successors are unknown, so nothing can be
    // proven unread.
    if (!f.cfg_approximate) mark_dead_results(f, t, reserved);
  }

  find_loops(f);

  // Spill and reload roles: the last step, it needs the blocks, liveness and
  // loops above.
  classify_spills(caches.loaded.dwarf, f, t);
}

void fit_analysis_records(func& f) {
  f.blocks.shrink_to_fit();
  f.block_order.shrink_to_fit();
  f.loops.shrink_to_fit();
  for (loop& l : f.loops) {
    l.blocks.shrink_to_fit();
    l.insns.shrink_to_fit();
  }
  f.spill_slots.shrink_to_fit();
  for (spill_slot& s : f.spill_slots) {
    s.stores.shrink_to_fit();
    s.reloads.shrink_to_fit();
    s.folded.shrink_to_fit();
  }
  f.callee_saved_saves.shrink_to_fit();
  f.callee_saved_restores.shrink_to_fit();
  f.invariant_loads.shrink_to_fit();
}

}  // namespace qelt
