#include "analysis/perf/latency_nodes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

#include "analysis/perf/form_lookup.h"
#include "analysis/perf/measured_numbers.h"
#include "binary/object/binary.h"
#include "binary/decode/frame.h"
#include "binary/decode/insn_facts.h"
#include "binary/machine/cpu.h"
#include "llvm/MC/MCInstrInfo.h"

namespace qelt {

namespace {

bool contains(llvm::ArrayRef<int16_t> v, int u) {
  return std::find(v.begin(), v.end(), int16_t(u)) != v.end();
}

void take_max(std::optional<int64_t>& slot, int64_t c) {
  slot = slot ? std::max(*slot, c) : c;
}

void pair_max(measured_operands& m, uint32_t in, uint32_t out, int64_t c) {
  for (operand_pair& p : m.pairs)
    if (p.input == in && p.output == out) {
      p.cycles = std::max(p.cycles, c);
      return;
    }
  m.pairs.push_back({in, out, c});
}

// Where rsp stands before each path instruction, relative to rsp at the
// start of the path; unknown once the path moves it in a way the transfer
// cannot follow.
struct rsp_track {
  std::vector<stack_offset> before;  // per path position
  bool moves = false;                // rsp differs from the start somewhere
  stack_offset end;                  // after the last instruction
};

rsp_track track_rsp(const func& f, const target& t, std::span<const uint32_t> path_insns) {
  rsp_track r;
  r.before.reserve(path_insns.size());
  stack_state st;
  st.sp = {0, 0, true};
  const stack_offset start = st.sp;
  for (uint32_t k : path_insns) {
    r.before.push_back(st.sp);
    if (st.sp != start) r.moves = true;
    // Only an instruction that writes rsp moves it (a call's push and the
    // callee's return cancel out).
    if (f.insns[k].defs.test(t.regs.sp)) stack_transfer(t, f.insns[k], st);
  }
  r.end = st.sp;
  if (st.sp != start) r.moves = true;
  return r;
}

bool is_address(latency_kind k) {
  return k == latency_kind::addr_base || k == latency_kind::addr_index;
}

// A load whose measured form gives no latency from an address register to
// an output: the output waits for the address as long as for the loaded
// value, a load latency after it (plus what the form's other inputs take),
// never the 0 that the form's silence would leave. Outputs the form gives no
// input at all are left to the other rules.
void address_fallback(const insn& x, const latency_node& n, llvm::ArrayRef<latency_edge> edges,
                      int64_t load_lat, measured_operands& mo) {
  for (size_t k = 0; k < n.defs.size(); ++k) {
    const int16_t out = n.defs[k];
    bool fed = mo.per_output[k].has_value();
    for (const latency_edge& e : edges)
      if (e.dst == out && (e.src == -1 || is_address(e.kind))) fed = true;
    if (!fed) continue;
    const int64_t c = mo.per_output[k].value_or(0) + load_lat;
    for (int16_t a : {x.base, x.index}) {
      if (a < 0 || !contains(n.uses, a)) continue;
      bool measured = false;
      for (const latency_edge& e : edges)
        if (e.src == a && e.dst == out && is_address(e.kind)) measured = true;
      if (!measured) pair_max(mo, uint32_t(a), uint32_t(out), c);
    }
  }
}

}  // namespace

int64_t load_latency(const cpu_model& cpu) {
  return cpu.sti ? int64_t(cpu.sti->getSchedModel().LoadLatency) : 0;
}

namespace {

// What the nodes of one path share whatever the CPU: the target's units,
// where rsp stands before each instruction, and which registers the path
// writes.
struct path_context {
  const target* t = nullptr;
  int sp = -1;
  int fp = -1;
  reg_set written;  // units defined anywhere in the path
  rsp_track rsp;
  // In a loop, a slot keyed by its offset names the same slot next time only
  // when the path leaves rsp where it found it.
  bool rsp_keys_hold = true;
};

path_context make_path_context(const func& f, std::span<const uint32_t> path_insns, bool loop) {
  const target& t = *f.binary->target;
  const reg_model& rm = t.regs;
  path_context pc;
  pc.t = &t;
  pc.sp = rm.sp;
  pc.fp = rm.fp;
  for (uint32_t k : path_insns) pc.written |= f.insns[k].defs;
  pc.rsp = track_rsp(f, t, path_insns);
  pc.rsp_keys_hold = !loop || !pc.rsp.moves ||
                     (pc.rsp.end.known && pc.rsp.end.anchor == 0 && pc.rsp.end.offset == 0);
  return pc;
}

// What the latencies of a path's nodes read of the CPU.
struct model_context {
  const target* t = nullptr;
  const cpu_model* cpu = nullptr;
  int flags_unit = -1;
  int64_t load_lat = 0;
};

model_context make_model_context(const func& f, const cpu_model& cpu) {
  const target& t = *f.binary->target;
  const reg_model& rm = t.regs;
  model_context mc;
  mc.t = &t;
  mc.cpu = &cpu;
  mc.flags_unit = rm.class_units[size_t(reg_class::flags)].empty()
                      ? -1
                      : int(*rm.class_units[size_t(reg_class::flags)].begin());
  mc.load_lat = load_latency(cpu);
  return mc;
}

// The units of `s` in ascending order, into `out` (emptied first).
void fill_units(const reg_set& s, llvm::SmallVectorImpl<int16_t>& out) {
  out.resize_for_overwrite(s.count());
  int16_t* at = out.data();
  for (unsigned w = 0; w < 2; ++w)
    for (uint64_t bits = s.w[w]; bits != 0; bits &= bits - 1)
      *at++ = int16_t(64 * w + unsigned(std::countr_zero(bits)));
}

// The registers a node reads and writes.
void set_registers(const path_context& pc, const insn& x, uint32_t k, latency_node& n) {
  n.insn = k;
  // A call reads and writes many units: the lists are sized once and filled
  // in place.
  reg_set uses = x.uses;
  if (pc.sp >= 0) uses.reset(unsigned(pc.sp));
  fill_units(uses, n.uses);
  fill_units(x.defs, n.defs);
  n.call_or_ret = x.has(insn_flag::call | insn_flag::ret);
  n.exchange = !x.has_memory && n.defs.size() == 2 && n.defs[0] != n.defs[1] &&
               opcode_name(*pc.t, x).starts_with("XCHG");
}

// The key of a memory operand whose location the path can follow: rsp-based
// keyed by the offset from rsp at the start of the path, others while their
// address registers keep their values.
std::optional<mem_key> location_key(const path_context& pc, const insn& x, size_t pos) {
  mem_key mk;
  mk.segment_override = x.segment_override;
  mk.rip_relative = x.rip_relative;
  mk.scale = x.scale;
  mk.index = x.index;
  mk.base = x.base;
  mk.address = x.rip_relative ? x.address + x.length + uint64_t(x.displacement)
                              : uint64_t(x.displacement);
  if (x.index < 0 && x.base >= 0 && x.base == pc.sp) {
    const stack_offset& at = pc.rsp.before[pos];
    if (!pc.rsp_keys_hold || !at.known || at.anchor != 0) return std::nullopt;
    mk.address = uint64_t(at.offset) + uint64_t(x.displacement);
    return mk;
  }
  if (x.index < 0 && (x.base < 0 || (x.base == pc.fp && !pc.written.test_opt(pc.fp)))) return mk;
  if (!pc.written.test_opt(x.base) && !pc.written.test_opt(x.index)) return mk;
  return std::nullopt;
}

// The locations a node loads from and stores to.
void set_memory(const path_context& pc, const insn& x, size_t pos, path_nodes& out,
                latency_node& n) {
  if (!x.has_memory || x.has(insn_flag::lea) || !x.has(insn_flag::load | insn_flag::store))
    return;
  const std::optional<mem_key> key = location_key(pc, x, pos);
  if (!key) return;
  auto [it, fresh] = out.locations.try_emplace(*key, out.resources);
  if (fresh) {
    ++out.resources;
    out.location_keys.push_back(*key);
  }
  if (x.has(insn_flag::load)) {
    n.load_loc = it->second;
    n.load_base = x.base;
    n.load_index = x.index;
  }
  if (x.has(insn_flag::store)) n.store_loc = it->second;
}

// The cycles from a tracked store's inputs to its stored value.
void set_store_latency(const model_context& pc, const insn& x, latency_node& n) {
  if (!n.store_loc) return;
  const reg_model& rm = pc.t->regs;
  const bool rmw = x.has(insn_flag::load);
  n.store_latency = rmw ? pc.load_lat + 1 : 1;
  bool qualifies;
  if (rmw) {
    qualifies = true;
    for (int16_t u : n.uses)
      if (u != pc.flags_unit && u != x.base && u != x.index) qualifies = false;
  } else {
    qualifies = x.copy_source >= 0 && size_t(x.copy_source) < rm.unit_classes.size() &&
                rm.unit_classes[size_t(x.copy_source)] == reg_class::gpr;
  }
  const cpu_model& cpu = *pc.cpu;
  if (cpu.traits && cpu.traits->memory_renaming && qualifies) {
    n.store_latency -= pc.load_lat;
    // AMD's cores hand a reload of a register store the register itself:
    // the hop from the stored value to the reload's result costs nothing (a
    // counter kept in a stack slot, `mov edx, [rbp + 0x50]; add edx, 1; mov
    // [rbp + 0x50], edx`, runs at the add's one cycle on Zen 5). A
    // read-modify-write's own cycle is its operation.
    if (!rmw && cpu.traits->vendor == cpu_vendor::amd) n.store_latency -= 1;
  }
}

// Empty operands in `into`, reusing the room of what it held.
measured_operands& fresh_operands(std::optional<measured_operands>& into) {
  if (!into) return into.emplace();
  into->pairs.clear();
  into->per_output.clear();
  into->dep_breaking = reg_set{};
  return *into;
}

// What the measured form says of the node's operands, built in place into
// `into`: the node's own (a node with a measured form holds its operands
// inline) or the memo's that it is about to keep them in.
void set_measured_operands(const model_context& pc, const insn& x, const sched_info& s,
                           latency_node& n, std::optional<measured_operands>& into) {
  llvm::SmallVector<latency_edge, 8> edges;
  measured_operands& mo = fresh_operands(into);
  match_edges(s.measured, edges, mo.dep_breaking);
  for (const form_latency& l : s.measured.record->latencies)
    if (l.at_most) n.latency_at_most = true;
  mo.per_output.resize(n.defs.size());
  for (const latency_edge& e : edges) {
    if (e.src < 0 || !std::isfinite(e.cycles)) continue;
    auto d = std::find(n.defs.begin(), n.defs.end(), e.dst);
    if (e.dst < 0 || d == n.defs.end()) continue;
    const int64_t c = ceil_cycles(e.cycles);
    if (contains(n.uses, e.src)) pair_max(mo, uint32_t(e.src), uint32_t(e.dst), c);
    const bool address_reg = x.has_memory && (e.src == x.base || e.src == x.index);
    if (n.load_loc && (e.src == n.load_base || e.src == n.load_index))
      pair_max(mo, *n.load_loc, uint32_t(e.dst), c);
    if (!address_reg) take_max(mo.per_output[size_t(d - n.defs.begin())], c);
  }
  if (x.has_memory && x.has(insn_flag::load) && !x.has(insn_flag::lea))
    address_fallback(x, n, edges, pc.load_lat, mo);
  if (n.load_loc && n.store_loc && *n.load_loc == *n.store_loc)
    for (const latency_edge& e : edges)
      if (e.src == -1 && e.dst == -1 && std::isfinite(e.cycles))
        pair_max(mo, *n.load_loc, *n.store_loc, ceil_cycles(e.cycles));
}

// The node's latencies from its cost record, its measured operands into
// `into`; whether it has those.
bool set_costs(const model_context& pc, const insn& x, const sched_info& s, latency_node& n,
               std::optional<measured_operands>& into) {
  n.write_resource = s.write_resource;
  if (!s.valid) {
    // An instruction without cost data is left out of the bounds: it adds
    // no cycles to a chain through it. Without a scheduling model at all,
    // where no instruction has costs, each counts one cycle, so that the
    // chains still say which instructions depend on which.
    const bool counted = !n.call_or_ret && !pc.cpu->has_sched_model;
    n.latency = counted ? 1 : 0;
    if (n.store_loc && !counted) n.store_latency = 0;
    return false;
  }
  n.class_desc = class_desc_of(*pc.cpu, s.sched_class);
  if (x.has_memory && x.has(insn_flag::load) && !x.has(insn_flag::lea)) {
    const llvm::StringRef name = opcode_name(*pc.t, x);
    n.plain_load = !(name.starts_with("BT") && name.ends_with("mr"));
  }
  if (n.call_or_ret) return false;
  // A measured form without latencies has LLVM's latency in `s`.
  n.latency = s.latency;
  if (!s.measured || s.measured.record->latencies.empty() || s.throughput_latency) return false;
  set_measured_operands(pc, x, s, n, into);
  return true;
}

// The node's costs as they stand before any CPU's are set.
void clear_costs(latency_node& n) {
  n.latency = 0;
  n.store_latency = 0;
  n.write_resource = 0;
  n.class_desc = nullptr;
  n.plain_load = false;
  n.latency_at_most = false;
  n.measured.reset();
  n.kept_measured = nullptr;
  n.costs_memo = nullptr;
}

// The node as a new one, its register and output lists keeping the room an
// earlier path gave them (a call's definitions outgrow the inline room).
// Field by field: assigning a fresh node would move every list across.
void reset_node(latency_node& n) {
  n.insn = 0;
  n.uses.clear();
  n.defs.clear();
  n.load_loc.reset();
  n.store_loc.reset();
  n.outputs.clear();
  clear_costs(n);
  n.call_or_ret = false;
  n.load_base = -1;
  n.load_index = -1;
  n.exchange = false;
  n.locations = 0;
}

// Which locations a node follows: what its costs depend on beside its
// instruction. Never 0.
uint8_t locations_kind(const latency_node& n) {
  return uint8_t(1 | (n.load_loc ? 2 : 0) | (n.store_loc ? 4 : 0) |
                 (n.load_loc && n.store_loc && *n.load_loc == *n.store_loc ? 8 : 0));
}

}  // namespace

path_nodes build_path_shape(const func& f, std::span<const uint32_t> path_insns, bool loop) {
  path_nodes out;
  build_path_shape(f, path_insns, loop, out);
  return out;
}

namespace {

std::atomic<uint64_t> next_nodes_serial{1};

// How many leading nodes of what `out` holds (built from the same function)
// the path keeps: those of its own first instructions, up to the first
// whose location the rest of the path could key otherwise (through which
// registers it writes, or where it leaves rsp). Their locations are kept,
// the rest of the path's dropped.
size_t keep_shared_nodes(const func& f, const path_context& pc,
                         std::span<const uint32_t> path_insns, bool loop, path_nodes& out) {
  if (out.serial == 0 || out.loop != loop) return 0;
  reg_set changed;
  changed.w[0] = out.written.w[0] ^ pc.written.w[0];
  changed.w[1] = out.written.w[1] ^ pc.written.w[1];
  const bool rsp_keys_change = out.rsp_keys_hold != pc.rsp_keys_hold;
  const size_t most = std::min(out.nodes.size(), path_insns.size());
  size_t keep = 0;
  for (; keep < most && out.nodes[keep].insn == path_insns[keep]; ++keep) {
    const insn& x = f.insns[path_insns[keep]];
    if (!x.has_memory) continue;
    if (changed.test_opt(x.base) || changed.test_opt(x.index)) break;
    if (rsp_keys_change && x.base == pc.sp && x.index < 0) break;
  }
  if (keep == 0) return 0;
  // Locations are numbered in order of first appearance, each by a node
  // that follows it: the kept nodes' are the first ones.
  const uint32_t units = uint32_t(pc.t->regs.unit_count());
  uint32_t end = units;
  for (size_t i = 0; i < keep; ++i) {
    const latency_node& n = out.nodes[i];
    if (n.load_loc) end = std::max(end, *n.load_loc + 1);
    if (n.store_loc) end = std::max(end, *n.store_loc + 1);
  }
  for (size_t l = end - units; l < out.location_keys.size(); ++l)
    out.locations.erase(out.location_keys[l]);
  out.location_keys.resize(end - units);
  out.resources = end;
  return keep;
}

}  // namespace

void build_path_shape(const func& f, std::span<const uint32_t> path_insns, bool loop,
                      path_nodes& out, bool out_from_f) {
  const path_context pc = make_path_context(f, path_insns, loop);
  const size_t keep = out_from_f ? keep_shared_nodes(f, pc, path_insns, loop, out) : 0;
  if (keep == 0) {
    out.locations.clear();
    out.location_keys.clear();
    out.resources = uint32_t(f.binary->target->regs.unit_count());
  }
  // Nodes are kept for the next path; growing past the room starts afresh
  // rather than copying nodes across, but for those the path keeps.
  if (out.nodes.capacity() < path_insns.size()) {
    if (keep == 0) out.nodes.clear();
    out.nodes.reserve(path_insns.size());
  }
  out.nodes.resize(path_insns.size());
  for (size_t pos = 0; pos < keep; ++pos) clear_costs(out.nodes[pos]);
  for (size_t pos = keep; pos < path_insns.size(); ++pos) {
    const uint32_t k = path_insns[pos];
    const insn& x = f.insns[k];
    latency_node& n = out.nodes[pos];
    reset_node(n);
    set_registers(pc, x, k, n);
    set_memory(pc, x, pos, out, n);
    const size_t defs = n.call_or_ret ? 0 : n.defs.size();
    n.outputs.resize_for_overwrite(defs + (n.store_loc ? 1 : 0));
    for (size_t d = 0; d < defs; ++d) n.outputs[d] = uint32_t(n.defs[d]);
    if (n.store_loc) n.outputs[defs] = *n.store_loc;
    n.locations = locations_kind(n);
  }
  out.written = pc.written;
  out.loop = loop;
  out.rsp_keys_hold = pc.rsp_keys_hold;
  out.kept_from = keep == 0 ? 0 : out.serial;
  out.kept = keep;
  out.serial = next_nodes_serial.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// A node's locations in its measured operands, as a memo keeps them; no
// register unit is this large.
constexpr uint32_t loaded_role = std::numeric_limits<uint32_t>::max();
constexpr uint32_t stored_role = loaded_role - 1;

// The node's fresh costs into the memo, whose operands (built there by
// fresh_node_costs) the node then reads as a node that took them does.
void keep_costs(latency_node& n, node_costs& out) {
  out.latency = n.latency;
  out.store_latency = n.store_latency;
  out.write_resource = n.write_resource;
  out.class_desc = n.class_desc;
  out.plain_load = n.plain_load;
  out.latency_at_most = n.latency_at_most;
  out.output_starts.clear();
  out.output_starts_known = false;
  if (out.measured)
    for (operand_pair& p : out.measured->pairs) {
      if (n.load_loc && p.input == *n.load_loc) p.input = loaded_role;
      if (n.store_loc && p.output == *n.store_loc) p.output = stored_role;
    }
  n.kept_measured = out.measured ? &*out.measured : nullptr;
  n.costs_memo = &out;
}

// The kept costs, the operands left in the memo.
void take_costs(node_costs& c, latency_node& n) {
  n.latency = c.latency;
  n.store_latency = c.store_latency;
  n.write_resource = c.write_resource;
  n.class_desc = c.class_desc;
  n.plain_load = c.plain_load;
  n.latency_at_most = c.latency_at_most;
  n.measured.reset();
  n.kept_measured = c.measured ? &*c.measured : nullptr;
  n.costs_memo = &c;
}

}  // namespace

std::optional<measured_operands> node_operands(const latency_node& n) {
  if (n.kept_measured == nullptr) return n.measured;
  std::optional<measured_operands> out = *n.kept_measured;
  for (operand_pair& p : out->pairs) {
    if (p.input == loaded_role && n.load_loc) p.input = *n.load_loc;
    if (p.output == stored_role && n.store_loc) p.output = *n.store_loc;
  }
  return out;
}

namespace {

// The node's costs on the CPU, found afresh, its measured operands into
// `into` (none without a measured form): its own, or the memo's that is to
// keep them, so that they are built where they stay. Out of line: most nodes
// take a memo's costs, and the loop that hands those out keeps its registers.
[[gnu::noinline]] void fresh_node_costs(const func& f, const model_context& mc,
                                        std::span<const sched_info> sched, latency_node& n,
                                        std::optional<measured_operands>& into) {
  static const sched_info no_costs;
  const insn& x = f.insns[n.insn];
  clear_costs(n);
  set_store_latency(mc, x, n);
  if (!set_costs(mc, x, n.insn < sched.size() ? sched[n.insn] : no_costs, n, into))
    into.reset();
}

void fresh_node_costs(const func& f, const model_context& mc, std::span<const sched_info> sched,
                      latency_node& n) {
  fresh_node_costs(f, mc, sched, n, n.measured);
}

}  // namespace

void set_latencies(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                   path_nodes& pn, form_match_memo* matches, std::span<const uint32_t> slots) {
  model_context mc = make_model_context(f, cpu);
  latency_node* const nodes = pn.nodes.data();
  const size_t count = pn.nodes.size();
  // Slots past the memo's (or without one) find their costs each time.
  const size_t memo_slots = matches != nullptr ? matches->costs_kind.size() : 0;
  uint8_t* const kinds = matches != nullptr ? matches->costs_kind.data() : nullptr;
  node_costs* const kept = matches != nullptr ? matches->costs.data() : nullptr;
  const size_t slotted = std::min(count, slots.size());
  for (size_t i = 0; i < slotted; ++i) {
    latency_node& n = nodes[i];
    const uint32_t slot = slots[i];
    if (slot >= memo_slots) {
      fresh_node_costs(f, mc, sched, n);
      continue;
    }
    const uint8_t kind = n.locations != 0 ? n.locations : locations_kind(n);
    if (kinds[slot] == kind) {
      take_costs(kept[slot], n);
      continue;
    }
    if (kinds[slot] != 0) {
      fresh_node_costs(f, mc, sched, n);
      continue;
    }
    fresh_node_costs(f, mc, sched, n, kept[slot].measured);
    keep_costs(n, kept[slot]);
    kinds[slot] = kind;
  }
  for (size_t i = slotted; i < count; ++i)
    fresh_node_costs(f, mc, sched, nodes[i]);
}

path_nodes build_latency_nodes(const func& f, const cpu_model& cpu,
                               std::span<const sched_info> sched,
                               std::span<const uint32_t> path_insns, bool loop) {
  path_nodes out = build_path_shape(f, path_insns, loop);
  set_latencies(f, cpu, sched, out);
  return out;
}

namespace {

// The LLVM rule: the node's latency less the read advance of the operands
// that read r.
int64_t llvm_latency(const func& f, const cpu_model& cpu, const latency_node& c, uint32_t r,
                     uint32_t w, const latency_node* p) {
  const int64_t base = c.store_loc && w == *c.store_loc ? c.store_latency : c.latency;
  if ((c.load_loc && r == *c.load_loc) || p == nullptr || c.class_desc == nullptr) return base;
  const target& t = *f.binary->target;
  const insn& x = f.insns[c.insn];
  if (!t.mii || x.inst.getOpcode() >= t.mii->getNumOpcodes()) return base;
  const llvm::MCInstrDesc& desc = t.mii->get(x.inst.getOpcode());
  const unsigned defs = desc.getNumDefs();
  const unsigned explicit_end = std::min<unsigned>(x.inst.getNumOperands(), desc.getNumOperands());
  const unsigned explicit_uses = explicit_end > defs ? explicit_end - defs : 0;
  const int64_t load_lat = load_latency(cpu);

  auto advance_of = [&](unsigned use_index, bool memory_operand) -> int64_t {
    if (memory_operand) return 0;
    for (const llvm::MCReadAdvanceEntry& e : cpu.sti->getReadAdvanceEntries(*c.class_desc)) {
      if (e.UseIdx != use_index) continue;
      if (e.WriteResourceID != 0 && e.WriteResourceID != p->write_resource) continue;
      if (e.Cycles != 0) return e.Cycles;
      break;
    }
    return c.plain_load ? load_lat : 0;
  };

  std::optional<int64_t> advance;
  for (unsigned k = defs; k < explicit_end; ++k) {
    const llvm::MCOperand& op = x.inst.getOperand(k);
    if (!op.isReg() || t.regs.unit_of(op.getReg()) != int(r)) continue;
    const bool mem = desc.operands()[k].OperandType == llvm::MCOI::OPERAND_MEMORY;
    const int64_t a = advance_of(k - defs, mem);
    advance = advance ? std::min(*advance, a) : a;
  }
  unsigned pos = 0;
  for (llvm::MCPhysReg reg : desc.implicit_uses()) {
    if (t.regs.unit_of(reg) == int(r)) {
      const int64_t a = advance_of(explicit_uses + pos, false);
      advance = advance ? std::min(*advance, a) : a;
    }
    ++pos;
  }
  return base - advance.value_or(0);
}

}  // namespace

std::optional<int64_t> operand_latency(const func& f, const cpu_model& cpu,
                                       const latency_node& c, uint32_t r, uint32_t w,
                                       const latency_node* p) {
  if (c.exchange && r == w) return std::nullopt;
  if (!has_measured(c)) return llvm_latency(f, cpu, c, r, w, p);
  const measured_operands& m = c.kept_measured ? *c.kept_measured : *c.measured;
  // A memo's operands name the node's locations by their roles.
  uint32_t in = r, out = w;
  if (c.kept_measured != nullptr) {
    if (c.load_loc && r == *c.load_loc) in = loaded_role;
    if (c.store_loc && w == *c.store_loc) out = stored_role;
  }
  for (const operand_pair& pr : m.pairs)
    if (pr.input == in && pr.output == out) return pr.cycles;
  if (c.store_loc && w == *c.store_loc) return llvm_latency(f, cpu, c, r, w, p);
  const bool is_load_loc = c.load_loc && r == *c.load_loc;
  const uint32_t units = uint32_t(f.binary->target->regs.unit_count());
  if (!is_load_loc && r < units && m.dep_breaking.test(r)) return std::nullopt;
  std::optional<int64_t> d;
  for (size_t k = 0; k < c.defs.size(); ++k)
    if (uint32_t(c.defs[k]) == w && k < m.per_output.size()) d = m.per_output[k];
  const bool address = is_load_loc || (c.load_base >= 0 && r == uint32_t(c.load_base)) ||
                       (c.load_index >= 0 && r == uint32_t(c.load_index));
  if (address) return d.value_or(0) + load_latency(cpu);
  if (d) return *d;
  return llvm_latency(f, cpu, c, r, w, p);
}

}  // namespace qelt
