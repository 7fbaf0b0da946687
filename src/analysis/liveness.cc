#include "analysis/liveness.h"

#include "absl/strings/numbers.h"

namespace qelt {

namespace {

// An unwind edge seen from the start of its call's block: what the block
// writes up to and with the call hides what the pad needs from the code
// before.
struct block_unwind {
  const unwind_edge* edge = nullptr;
  reg_set killed;
};

// The working lists of one solve, kept by each thread from function to
// function: per block what it reads before writing and what it writes, and
// the unwind edges by block (through_first[b] .. through_first[b + 1]).
struct liveness_scratch {
  std::vector<reg_set> gen, kill;
  std::vector<uint32_t> through_first, fill;
  std::vector<block_unwind> through;
};

thread_local liveness_scratch liveness_lists;

}  // namespace

block_liveness solve_liveness(const func& f, const std::vector<reg_set>& exit_live,
                              std::span<const unwind_edge> unwind) {
  const size_t n = f.blocks.size();
  const reg_model& m = regs_of_func(f);
  liveness_scratch& w = liveness_lists;
  std::vector<reg_set>& gen = w.gen;
  std::vector<reg_set>& kill = w.kill;
  gen.resize(n);
  kill.resize(n);
  for (size_t b = 0; b < n; ++b) {
    const block& bl = f.blocks[b];
    reg_set g, k;
    for (uint32_t i = bl.first; i <= bl.last; ++i) {
      const insn& in = f.insns[i];
      g |= in.uses - k;
      k |= in.defs;
    }
    gen[b] = g;
    kill[b] = k;
  }
  // What an edge adds is joined into the block's live-in, so the order of
  // one block's edges does not matter.
  std::vector<uint32_t>& through_first = w.through_first;
  std::vector<block_unwind>& through = w.through;
  through_first.assign(unwind.empty() ? 0 : n + 1, 0);
  through.clear();
  auto edge_block = [&](const unwind_edge& e) -> size_t {
    if (e.call >= f.insns.size()) return n;
    return f.insns[e.call].block;
  };
  if (!unwind.empty()) {
    for (const unwind_edge& e : unwind)
      if (const size_t b = edge_block(e); b < n) ++through_first[b + 1];
    for (size_t b = 0; b < n; ++b) through_first[b + 1] += through_first[b];
    through.resize(through_first[n]);
    std::vector<uint32_t>& fill = w.fill;
    fill.assign(through_first.begin(), through_first.end() - 1);
    for (const unwind_edge& e : unwind) {
      const size_t b = edge_block(e);
      if (b >= n) continue;
      reg_set k;
      for (uint32_t i = f.blocks[b].first; i <= e.call; ++i) k |= f.insns[i].defs;
      through[fill[b]++] = {&e, k};
    }
  }
  block_liveness r;
  r.live_in.assign(n, reg_set{});
  r.live_out.assign(n, reg_set{});
  for (bool changed = true; changed;) {
    changed = false;
    ++r.sweeps;
    for (size_t b = n; b-- > 0;) {
      reg_set out = b < exit_live.size() ? exit_live[b] : reg_set{};
      for (uint32_t s : f.blocks[b].succs) out |= r.live_in[s];
      reg_set in = gen[b] | (out - kill[b]);
      if (!through_first.empty())
        for (uint32_t j = through_first[b]; j < through_first[b + 1]; ++j)
          in |= unwind_live(*through[j].edge, r.live_in, m) - through[j].killed;
      if (in != r.live_in[b] || out != r.live_out[b]) {
        r.live_in[b] = in;
        r.live_out[b] = out;
        changed = true;
      }
    }
  }
  return r;
}

reg_set touched_registers(const func& f, const reg_model& m) {
  reg_set t;
  for (const insn& in : f.insns) {
    if (in.has(insn_flag::ret)) t |= in.defs;
    else if (in.has(insn_flag::call)) t |= in.uses - m.entry_live;
    else t |= in.uses | in.defs;
  }
  return t;
}

reg_set reserved_registers(const reg_model& m, bool frame_pointer) {
  reg_set r = m.sp_set;
  if (frame_pointer && m.fp >= 0) r.set(static_cast<unsigned>(m.fp));
  return r;
}

namespace {

// True when `name` is `prefix` followed by a decimal number of at least 16.
bool is_upper_bank(const std::string& name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  int32_t v = 0;
  return absl::numbers_internal::safe_strto32_base(
             absl::string_view(name.data() + prefix.size(), name.size() - prefix.size()), &v,
             10) &&
         v >= 16;
}

}  // namespace

available_registers available_of(const func& f, const reg_model& m, const reg_set& touched,
                                 const reg_set& reserved) {
  bool apx = false, upper_vec = false;
  for (unsigned u : touched) {
    if (u >= m.unit_names.size()) continue;
    if (m.unit_classes[u] == reg_class::gpr && is_upper_bank(m.unit_names[u], "r")) apx = true;
    if (m.unit_classes[u] == reg_class::vec && is_upper_bank(m.unit_names[u], "zmm"))
      upper_vec = true;
  }
  for (const insn& in : f.insns)
    if (in.has(insn_flag::evex)) upper_vec = true;
  available_registers a;
  a.gpr = (apx ? 32u : 16u) - reserved.count();
  a.vec = upper_vec ? 32 : 16;
  a.mask = 8;
  return a;
}

void set_insn_liveness(func& f, const reg_model& m, const block_liveness& live,
                       std::span<const unwind_edge> unwind) {
  const reg_set& gpr = m.class_units[static_cast<size_t>(reg_class::gpr)];
  const reg_set& vec = m.class_units[static_cast<size_t>(reg_class::vec)];
  const reg_set& mask = m.class_units[static_cast<size_t>(reg_class::mask)];
  // Edges are in instruction order, blocks too; each block walks its own
  // backwards.
  size_t next_edge = 0;
  // The pressure set repeats from one instruction to the next more often
  // than not, and the counts cost more than the test (no popcount
  // instruction on the baseline target).
  reg_set last_pressure;
  uint8_t last_gpr = 0, last_vec = 0, last_mask = 0;
  for (size_t b = 0; b < f.blocks.size(); ++b) {
    const block& bl = f.blocks[b];
    while (next_edge < unwind.size() && unwind[next_edge].call < bl.first) ++next_edge;
    size_t edge = next_edge;
    while (edge < unwind.size() && unwind[edge].call <= bl.last) ++edge;
    reg_set cur = live.live_out[b];
    for (uint32_t i = bl.last + 1; i-- > bl.first;) {
      insn& in = f.insns[i];
      if (edge > next_edge && unwind[edge - 1].call == i)
        cur |= unwind_live(unwind[--edge], live.live_in, m);
      in.live_after = cur;
      const reg_set p = (in.uses | cur) & f.allocatable_touched;
      if (p != last_pressure) {
        last_pressure = p;
        last_gpr = static_cast<uint8_t>((p & gpr).count());
        last_vec = static_cast<uint8_t>((p & vec).count());
        last_mask = static_cast<uint8_t>((p & mask).count());
      }
      in.live_gpr = last_gpr;
      in.live_vec = last_vec;
      in.live_mask = last_mask;
      cur = in.uses | (cur - in.defs);
    }
  }
}

void mark_dead_results(func& f, const target& t, const reg_set& reserved) {
  constexpr uint32_t never_dead = insn_flag::branch | insn_flag::call | insn_flag::ret |
                                  insn_flag::store | insn_flag::trap | insn_flag::undecodable |
                                  insn_flag::push_pop;
  const auto& infos = t.regs.infos;
  for (insn& in : f.insns) {
    if (in.has(never_dead)) continue;
    // Most results are read: the test on the sets comes before the opcode's
    // description is looked up.
    if ((in.defs & (in.live_after | reserved)).any()) continue;
    if (!t.mii || in.inst.getOpcode() >= t.mii->getNumOpcodes()) continue;
    const llvm::MCInstrDesc& desc = t.mii->get(in.inst.getOpcode());
    if (desc.hasUnmodeledSideEffects()) continue;
    const unsigned k = std::min<unsigned>(desc.getNumDefs(), in.inst.getNumOperands());
    bool reg_result = false;
    for (unsigned o = 0; o < k && !reg_result; ++o) {
      const llvm::MCOperand& op = in.inst.getOperand(o);
      if (!op.isReg()) continue;
      const unsigned r = op.getReg().id();
      const reg_class c = r < infos.size() ? infos[r].cls : reg_class::none;
      reg_result = c == reg_class::gpr || c == reg_class::vec || c == reg_class::mask;
    }
    if (reg_result) in.flags |= insn_flag::dead;
  }
}

}  // namespace qelt
