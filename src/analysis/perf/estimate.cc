#include "analysis/perf/estimate.h"

#include <algorithm>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "analysis/path_summary.h"
#include "analysis/perf/fusion_rules.h"
#include "analysis/perf/path_latency.h"
#include "analysis/perf/port_groups.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu_features.h"
#include "binary/decode/insn_facts.h"
#include "binary/decode/insn_name.h"
#include "core/starts_with.h"
#include "llvm/ADT/STLExtras.h"

namespace qelt {

bool macro_fuses(const func& f, const cpu_model& cpu, uint32_t i) {
  if (i == 0 || i >= f.insns.size()) return false;
  if (!f.insns[i].has(insn_flag::cond) || !f.insns[i - 1].has(insn_flag::fusible)) return false;
  const bool macro = has_feature(cpu, tuning_feature::macrofusion);
  const bool branch = has_feature(cpu, tuning_feature::branchfusion);
  if (!macro && !branch) return false;
  if (f.binary == nullptr || !f.binary->target) return macro;
  const target& t = *f.binary->target;
  const llvm::StringRef name = opcode_name(t, f.insns[i - 1]);
  const std::string_view producer(name.data(), name.size());
  const fusion_family family = fusion_family_of(cpu);
  if (family == fusion_family::broad)
    return starts_with_any(producer, {"CMP", "TEST"}) ||
           (macro && family_fuses(family, {producer, f.insns[i - 1].rip_relative}, -1));
  return family_fuses(family, {producer, f.insns[i - 1].rip_relative},
                      int(jump_condition(t, f.insns[i]).value_or(-1)));
}

bound_choice choose_bound(double latency, double ports, double dispatch) {
  bound_choice c;
  c.limiter = latency > 0 ? limiter::latency : limiter::none;
  const double a = std::max(latency, 0.0);
  if (ports > a) c.limiter = limiter::ports;
  const double b = std::max(ports, a);
  if (dispatch > b) c.limiter = limiter::dispatch;
  c.bound = std::max(dispatch, b);
  return c;
}

namespace {

// What every phase of one unit's estimate reads.
struct unit_inputs {
  const func& f;
  const unit& u;
  const cpu_model& cpu;
  const port_model& pm;
  const target* t;  // null when the function's binary has none
  std::span<const sched_info> sched;
  const form_cost_cache& cache;
};

// The unit's instructions with their form costs, in unit order.
struct unit_costs {
  std::span<const uint32_t> insns;
  std::vector<const form_cost*> records;  // null where the target is unknown

  // The position of func instruction k in the unit; the unit's size when it
  // is not in it.
  size_t position(uint32_t k) const {
    auto it = std::lower_bound(insns.begin(), insns.end(), k);
    return it != insns.end() && *it == k ? size_t(it - insns.begin()) : insns.size();
  }
};

const sched_info& cost_or_empty(std::span<const sched_info> sched, uint32_t k) {
  static const sched_info empty;
  return k < sched.size() ? sched[k] : empty;
}

// The unit position of each instruction of each path (the unit's size for
// one outside it): the same on every CPU, so found once per unit.
// All paths' positions are held in one list, path after path, so that a unit
// of many paths takes one allocation for them.
struct path_positions {
  std::vector<uint32_t> all;
  llvm::SmallVector<size_t, max_paths + 1> starts;  // path pi is [starts[pi], starts[pi + 1])

  std::span<const uint32_t> operator[](size_t pi) const {
    return std::span<const uint32_t>(all).subspan(starts[pi], starts[pi + 1] - starts[pi]);
  }
};

path_positions find_path_positions(const unit& u) {
  const unit_costs where{u.insns, {}};
  path_positions out;
  size_t n = 0;
  for (const path& p : u.paths) n += p.insns.size();
  out.all.reserve(n);
  out.starts.push_back(0);
  const size_t size = u.insns.size();
  for (const path& p : u.paths) {
    // A path runs through its blocks' unit instructions in unit order: the
    // next one is most often at the next position, and only a block's first
    // needs the search.
    size_t next = size;
    for (uint32_t k : p.insns) {
      const size_t pos = next < size && u.insns[next] == k ? next : where.position(k);
      out.all.push_back(uint32_t(pos));
      next = pos + 1;
    }
    out.starts.push_back(out.all.size());
  }
  return out;
}

// Phase 1: the form cost of every instruction of the unit, in `room`'s
// storage.
unit_costs find_unit_costs(const unit_inputs& in, std::vector<const form_cost*>&& room) {
  unit_costs uc{in.u.insns, std::move(room)};
  uc.records.assign(in.u.insns.size(), nullptr);
  if (in.t == nullptr) return uc;
  for (size_t pos = 0; pos < in.u.insns.size(); ++pos)
    if (const uint32_t k = in.u.insns[pos]; k < in.f.insns.size())
      uc.records[pos] = &form_cost_of(in.cache, *in.t, in.f.insns[k], cost_or_empty(in.sched, k));
  return uc;
}

// Phase 2: the costs the dependency graph takes. A rep string instruction
// costs there what every count costs; rare enough that the unit copies the
// function's costs when it has one. Empty when the function's own serve.
std::vector<sched_info> every_count_sched(const unit_costs& uc, std::span<const sched_info> sched) {
  std::vector<sched_info> own;
  for (size_t pos = 0; pos < uc.insns.size(); ++pos) {
    const form_cost* c = uc.records[pos];
    if (c == nullptr || !c->every_count || uc.insns[pos] >= sched.size()) continue;
    if (own.empty()) own.assign(sched.begin(), sched.end());
    own[uc.insns[pos]] = *c->every_count;
  }
  return own;
}

// Phase 3, for one unit on every CPU at once: each path's latency, and the
// rep strings whose every count it leaves out. What the CPUs share of a
// path's dependency graph is built once, into a record each worker keeps
// for path after path; each CPU then sets the latencies on it.
struct cpu_part {
  unit_inputs in;
  unit_costs uc;
  std::vector<sched_info> every_count;  // empty when the function's own costs serve
  bool any_every_count = false;  // some unit instruction costs so (a rep string)

  std::span<const sched_info> graph_sched() const {
    return every_count.empty() ? in.sched : std::span<const sched_info>(every_count);
  }
};

void find_path_latencies(std::span<const cpu_part> parts, const path_positions& positions,
                         std::span<unit_estimate> ues) {
  const func& f = parts.front().in.f;
  const unit& u = parts.front().in.u;
  const bool loop = u.is_loop();
  const bool has_target = f.binary != nullptr && f.binary->target;
  thread_local path_nodes shape;
  thread_local dep_graph_shape graph_shape;
  // Paths of one unit share most of their instructions: their measured
  // forms are expanded once per CPU, when there are paths to share them,
  // each kept at its unit position. The worker's memos, emptied for this
  // unit, keep their room.
  // Not for the rare huge unit: its slots' expanded matches and costs (near
  // 2 KB a slot over four CPUs) would be held at once by every worker that
  // meets one, and kept for the rest of the run; its paths find their costs
  // each on its own, as with one path.
  constexpr size_t most_memo_slots = 2048;
  const size_t memos =
      u.paths.size() > 1 && u.insns.size() <= most_memo_slots ? parts.size() : 0;
  thread_local std::vector<form_match_memo> matches;
  if (matches.size() < memos) matches.resize(memos);
  for (size_t c = 0; c < memos; ++c) matches[c].reset(u.insns.size());
  for (unit_estimate& ue : ues) ue.paths.reserve(u.paths.size());
  bool shaped = false;
  for (size_t pi = 0; pi < u.paths.size(); ++pi) {
    const path& p = u.paths[pi];
    const std::span<const uint32_t> at = positions[pi];
    const bool graph = has_target && !p.insns.empty();
    if (graph) {
      // What the shape holds is the unit's own once one of its paths made it.
      build_path_shape(f, p.insns, loop, shape, shaped);
      shaped = true;
      build_dep_graph_shape(shape, loop, graph_shape);
    }
    for (size_t c = 0; c < parts.size(); ++c) {
      const cpu_part& part = parts[c];
      // Filled in place: a path's estimate holds a dozen lists.
      path_estimate& pe = ues[c].paths.emplace_back();
      if (graph) {
        set_latencies(f, part.in.cpu, part.graph_sched(), shape,
                      memos == 0 ? nullptr : &matches[c], at);
        latency_of_nodes(f, part.in.cpu, part.graph_sched(), loop, shape, graph_shape, c, pe);
      } else {
        pe = path_latency(f, part.in.cpu, part.graph_sched(), loop, p.insns);
      }
      const unit_costs& uc = part.uc;
      // Only a unit with a rep string has any to list.
      if (!part.any_every_count) continue;
      for (size_t j = 0; j < p.insns.size(); ++j)
        if (const size_t pos = at[j];
            pos < uc.insns.size() && uc.records[pos] != nullptr && uc.records[pos]->every_count)
          pe.per_count_excluded.push_back(p.insns[j]);
    }
  }
}

// Whether each unit instruction macro-fuses with the one before it on one
// CPU, found when first asked and kept for the unit's paths.
struct fusion_memo {
  std::vector<int8_t> at;  // per unit position: -1 not yet known

  bool fuses(const unit_inputs& in, uint32_t k, size_t pos) {
    if (pos >= at.size()) return macro_fuses(in.f, in.cpu, k);
    if (at[pos] < 0) at[pos] = macro_fuses(in.f, in.cpu, k) ? 1 : 0;
    return at[pos] != 0;
  }
};

// Phase 4: what each unit instruction puts on the ports, shared by the
// paths: its form's groups, but for the producer of a macro-fused pair,
// whose ALU micro-operation the jump takes.
struct unit_groups {
  std::vector<const port_groups*> at;  // per unit position
  std::vector<port_groups> fused_producers;
};

// Into `ug`, whose lists keep their room (each worker keeps one for unit
// after unit and CPU after CPU).
void find_unit_groups(const unit_inputs& in, const unit_costs& uc, fusion_memo& fusion,
                      unit_groups& ug) {
  const func& f = in.f;
  const unit& u = in.u;
  static const port_groups none;
  ug.at.assign(u.insns.size(), &none);
  ug.fused_producers.clear();
  for (size_t pos = 0; pos < u.insns.size(); ++pos)
    if (uc.records[pos] != nullptr) ug.at[pos] = &uc.records[pos]->groups;
  llvm::SmallVector<size_t, 16> jumps;
  for (size_t k = 1; k < u.insns.size(); ++k)
    if (u.insns[k - 1] + 1 == u.insns[k] && fusion.fuses(in, u.insns[k], k)) jumps.push_back(k);
  ug.fused_producers.reserve(jumps.size());
  for (size_t k : jumps) {
    ug.fused_producers.push_back(
        fused_producer_groups(f.insns[u.insns[k - 1]], *ug.at[k - 1], *ug.at[k]));
    ug.at[k - 1] = &ug.fused_producers.back();
  }
}

// The form cost of path instruction k (at unit position pos).
const form_cost& path_cost(const unit_inputs& in, const unit_costs& uc, uint32_t k, size_t pos) {
  static const form_cost none;
  if (pos < uc.insns.size() && uc.records[pos] != nullptr) return *uc.records[pos];
  if (in.t == nullptr || k >= in.f.insns.size()) return none;
  return form_cost_of(in.cache, *in.t, in.f.insns[k], cost_or_empty(in.sched, k));
}

// What one path's instructions add up to: micro-operations, fused jumps,
// port groups and the costs of its instructions.
struct path_sums {
  port_groups groups;  // one per port mask (add_merged)
  std::span<const uint32_t> positions;  // per path instruction; unit size when outside
  llvm::SmallVector<const form_cost*, 32> costs;  // per path instruction
};

// Adds `g` to groups merged as port_bound merges them: one group per port
// mask, in order of first appearance, its micro-operations summed in path
// order, and no group without ports or micro-operations. The path's
// groups, often thousands, are merged as they come rather than copied and
// merged again.
void add_merged(const port_group& g, port_groups& merged) {
  if (g.allowed == 0 || !(g.uops > 0)) return;
  for (port_group& o : merged)
    if (o.allowed == g.allowed) {
      o.uops += g.uops;
      return;
    }
  merged.push_back(g);
}

// The fused-domain micro-operations a unit instruction of cost `c` adds to
// a path: its own, within its cap where it has one.
double capped_uops(const form_cost& c) {
  return c.capped_uops >= 0 ? std::min<double>(c.fused_uops, c.capped_uops) : c.fused_uops;
}

// Phase 5, per path: the sums of its instructions, into `ps` (emptied
// first), which each worker keeps from path to path so that its lists keep
// their room.
void add_up_path(const unit_inputs& in, const unit_costs& uc, const unit_groups& ug,
                 const path& p, std::span<const uint32_t> positions, fusion_memo& fusion,
                 path_estimate& pe, path_sums& ps) {
  ps.groups.clear();
  ps.positions = positions;
  ps.costs.clear();
  ps.costs.reserve(p.insns.size());
  for (size_t j = 0; j < p.insns.size(); ++j) {
    const uint32_t k = p.insns[j];
    const size_t pos = positions[j];
    const bool in_unit = pos < uc.insns.size();
    // Nearly every instruction is the unit's, its cost found already.
    const form_cost& c =
        in_unit && uc.records[pos] != nullptr ? *uc.records[pos] : path_cost(in, uc, k, pos);
    ps.costs.push_back(&c);
    if (k < in.f.insns.size() && c.no_cost) pe.no_cost_excluded.push_back(k);
    pe.uops_per_iter += in_unit ? capped_uops(c) : c.fused_uops;
    if (fusion.fuses(in, k, pos)) pe.fused_per_iter += 1;
    if (in_unit)
      for (const port_group& g : *ug.at[pos]) add_merged(g, ps.groups);
  }
}

// The most cycles that the path's instructions of one form need by their
// throughput alone (form_cost::floor_throughput), and the form's first
// instruction on the path.
struct form_floor {
  double cycles = 0;
  const void* key = nullptr;  // floor_key of its instructions
  uint32_t insn = 0;
  bool borrowed = false;  // the throughput is a borrowed row's
};

form_floor form_throughput_floor(const func& f, const path& p, const path_sums& ps) {
  form_floor best;
  // The thread's own, kept from path to path: a path may hold many forms.
  thread_local llvm::SmallVector<std::pair<const void*, double>, 8> sums;
  sums.clear();
  for (size_t j = 0; j < p.insns.size(); ++j) {
    const uint32_t k = p.insns[j];
    const form_cost& c = *ps.costs[j];
    if (k >= f.insns.size() || !(c.floor_throughput > 0)) continue;
    auto it = std::find_if(sums.begin(), sums.end(),
                           [&](const auto& e) { return e.first == c.floor_key; });
    if (it == sums.end()) it = sums.insert(sums.end(), {c.floor_key, 0.0});
    it->second += c.floor_throughput;
    if (it->second > best.cycles) {
      best.cycles = it->second;
      if (best.key != it->first) best.insn = k;
      best.key = it->first;
      best.borrowed = c.borrowed;
    }
  }
  return best;
}

// What each unit instruction adds to the sums of a path through it, found
// once for a unit of several paths (whose paths share most of their
// instructions) rather than on every path: its micro-operations, whether it
// fuses with the one before it, its port groups with their masks numbered
// (so that a path merges them by number, not by a search of its merged
// groups), and its floor's throughput with its form numbered likewise. A
// path adds these up in its own order, as add_up_path and
// form_throughput_floor do, and so to the same sums.
struct unit_terms {
  struct slot {
    double uops = 0;
    double floor_throughput = 0;
    uint32_t groups_begin = 0, groups_end = 0;  // its groups in `groups`
    int32_t floor = -1;  // its form's number among `floor_keys`; -1 without a floor
    bool no_cost = false;
    bool fuses = false;
    bool borrowed = false;
  };
  struct numbered_group {
    uint32_t mask;  // its number in `masks`
    double uops;
  };
  std::vector<slot> at;  // per unit position
  std::vector<numbered_group> groups;
  llvm::SmallVector<uint64_t, 16> masks;
  llvm::SmallVector<const void*, 8> floor_keys;
  // Per path, by number: where the mask's group is in the path's merged
  // groups (-1 not yet there), and what the form's floor has summed.
  std::vector<int32_t> merged_at;
  std::vector<double> floor_sums;
};

template <typename T, typename V>
uint32_t number_of(V& numbered, const T& value) {
  for (size_t i = 0; i < numbered.size(); ++i)
    if (numbered[i] == value) return uint32_t(i);
  numbered.push_back(value);
  return uint32_t(numbered.size() - 1);
}

void find_unit_terms(const unit_inputs& in, const unit_costs& uc, const unit_groups& ug,
                     fusion_memo& fusion, unit_terms& ut) {
  static const form_cost none;
  const size_t size = in.u.insns.size();
  const size_t func_size = in.f.insns.size();
  ut.at.assign(size, {});
  ut.groups.clear();
  ut.masks.clear();
  ut.floor_keys.clear();
  for (size_t pos = 0; pos < size; ++pos) {
    const uint32_t k = in.u.insns[pos];
    const form_cost& c = uc.records[pos] != nullptr ? *uc.records[pos] : none;
    unit_terms::slot& s = ut.at[pos];
    s.uops = capped_uops(c);
    s.no_cost = k < func_size && c.no_cost;
    s.fuses = fusion.fuses(in, k, pos);
    s.groups_begin = uint32_t(ut.groups.size());
    for (const port_group& g : *ug.at[pos])
      if (g.allowed != 0 && g.uops > 0) ut.groups.push_back({number_of(ut.masks, g.allowed), g.uops});
    s.groups_end = uint32_t(ut.groups.size());
    if (in.t != nullptr && k < func_size && c.floor_throughput > 0) {
      s.floor = int32_t(number_of(ut.floor_keys, c.floor_key));
      s.floor_throughput = c.floor_throughput;
      s.borrowed = c.borrowed;
    }
  }
}

// Phase 5 for a path of a unit with its terms (find_unit_terms): the sums
// of add_up_path and the floor of form_throughput_floor. False, with `pe`
// untouched, when the path has an instruction outside the unit: add_up_path
// and form_throughput_floor take it.
bool add_up_path_terms(const unit_inputs& in, const unit_costs& uc, const path& p,
                       std::span<const uint32_t> positions, unit_terms& ut, path_estimate& pe,
                       path_sums& ps, form_floor& floor) {
  const size_t size = uc.insns.size();
  for (uint32_t pos : positions)
    if (pos >= size) return false;
  static const form_cost none;
  ps.positions = positions;
  ut.merged_at.assign(ut.masks.size(), -1);
  ut.floor_sums.assign(ut.floor_keys.size(), 0.0);
  floor = form_floor{};
  // Sized up front and written through plain pointers: the loop runs per
  // path instruction on every CPU, and stores through the lists' own
  // members (which may alias what they hold) reload their bounds each time.
  // A path merges at most one group per mask.
  ps.costs.resize_for_overwrite(positions.size());
  ps.groups.resize_for_overwrite(ut.masks.size());
  const form_cost** const costs = ps.costs.data();
  port_group* const merged = ps.groups.data();
  size_t merged_count = 0;
  const unit_terms::slot* const slots = ut.at.data();
  const unit_terms::numbered_group* const groups = ut.groups.data();
  const uint64_t* const masks = ut.masks.data();
  int32_t* const merged_at = ut.merged_at.data();
  double* const floor_sums = ut.floor_sums.data();
  const form_cost* const* const records = uc.records.data();
  double uops = pe.uops_per_iter, fused = pe.fused_per_iter;
  for (size_t j = 0; j < positions.size(); ++j) {
    const uint32_t pos = positions[j];
    const unit_terms::slot& s = slots[pos];
    costs[j] = records[pos] != nullptr ? records[pos] : &none;
    if (s.no_cost) pe.no_cost_excluded.push_back(p.insns[j]);
    uops += s.uops;
    if (s.fuses) fused += 1;
    for (uint32_t i = s.groups_begin; i < s.groups_end; ++i) {
      const unit_terms::numbered_group& g = groups[i];
      int32_t& at = merged_at[g.mask];
      if (at < 0) {
        at = int32_t(merged_count);
        merged[merged_count++] = {masks[g.mask], g.uops};
      } else {
        merged[size_t(at)].uops += g.uops;
      }
    }
    if (s.floor >= 0) {
      double& sum = floor_sums[size_t(s.floor)];
      sum += s.floor_throughput;
      if (sum > floor.cycles) {
        floor.cycles = sum;
        const void* key = ut.floor_keys[size_t(s.floor)];
        if (floor.key != key) floor.insn = p.insns[j];
        floor.key = key;
        floor.borrowed = s.borrowed;
      }
    }
  }
  ps.groups.truncate(merged_count);
  pe.uops_per_iter = uops;
  pe.fused_per_iter = fused;
  return true;
}

// Phase 6, per path: the three bounds and the limiter among them.
void take_bounds(const unit_inputs& in, const port_pressure& pp, const form_floor& floor,
                 path_estimate& pe) {
  const cpu_model& cpu = in.cpu;
  pe.ports = pp.bound;
  pe.latency = in.u.is_loop() ? pe.recurrence.cycles : pe.critical_path.cycles;
  if (pp.busiest != 0) pe.busiest_ports = port_set_name(in.pm, pp.busiest);
  if (floor.cycles > pe.ports) {
    pe.ports = floor.cycles;
    pe.floor_form = insn_name(in.f.insns[floor.insn]);
    if (floor.borrowed && cpu.borrows_from)
      pe.floor_form += " per " + std::string(cpu.borrows_from->tavlo_arch);
  }
  pe.dispatch = cpu.dispatch_width == 0
                    ? 0
                    : std::max(pe.uops_per_iter - pe.fused_per_iter, 0.0) / cpu.dispatch_width;
  const bound_choice choice = choose_bound(pe.latency, pe.ports, pe.dispatch);
  pe.bound = choice.bound;
  pe.limiter = choice.limiter;
}

void list_port_loads(const port_model& pm, const port_pressure& pp, path_estimate& pe) {
  pe.port_loads.reserve(
      size_t(std::count_if(pp.loads.begin(), pp.loads.end(), [](double l) { return l > 0; })));
  for (size_t port = 0; port < pp.loads.size(); ++port)
    if (pp.loads[port] > 0) {
      const size_t r = size_t(pm.ports[port]);
      pe.port_loads.push_back(
          {r < pm.port_names.size() ? std::string_view(pm.port_names[r]) : std::string_view("?"),
           pp.loads[port]});
    }
}

void add_data_dependent(path_estimate& pe, uint32_t k) {
  if (!llvm::is_contained(pe.llvm_data_dependent, k)) pe.llvm_data_dependent.push_back(k);
}

// Phase 7, per path: what marks the listing. What each instruction puts on
// the busiest set marks it when the ports limit the path; for any other
// limiter nothing reads it, and it would take room for every instruction of
// the unit, on every path and every CPU. The divisions and square roots the
// bound rests on with LLVM's single figure are named.
void mark_limiting(const unit_inputs& in, const unit_costs& uc, const unit_groups& ug,
                   const path& p, const path_sums& ps, const port_pressure& pp,
                   const form_floor& floor, path_estimate& pe) {
  const func& f = in.f;
  const unit& u = in.u;
  if (pe.limiter == limiter::latency && in.t != nullptr) {
    const dep_chain& chain = u.is_loop() ? pe.recurrence : pe.critical_path;
    for (uint32_t k : chain.chain)
      if (k < f.insns.size())
        if (const form_cost& c = path_cost(in, uc, k, uc.position(k));
            c.data_dependent && c.llvm_latency_only)
          add_data_dependent(pe, k);
  }
  if (pe.limiter != limiter::ports) return;
  pe.busiest_uops.assign(u.insns.size(), 0.0);
  if (floor.cycles > pp.bound) {
    // The form's own throughput limits: its instructions are the mark.
    for (size_t j = 0; j < ps.positions.size(); ++j)
      if (ps.positions[j] < u.insns.size() && p.insns[j] < f.insns.size() &&
          ps.costs[j]->floor_key == floor.key)
        pe.busiest_uops[ps.positions[j]] = ps.costs[j]->rthroughput;
  } else if (pp.busiest != 0) {
    for (size_t j = 0; j < ps.positions.size(); ++j) {
      const size_t pos = ps.positions[j];
      if (pos >= u.insns.size()) continue;
      for (const port_group& g : *ug.at[pos])
        if ((g.allowed & ~pp.busiest) == 0) pe.busiest_uops[pos] += g.uops;
      if (in.t != nullptr && pe.busiest_uops[pos] > 0 && ps.costs[j]->data_dependent &&
          !ps.costs[j]->measured)
        add_data_dependent(pe, p.insns[j]);
    }
  }
}

}  // namespace

unit_estimate estimate(const func& f, const unit& u, const cpu_model& cpu, const port_model& pm,
                       std::span<const sched_info> sched) {
  form_cost_cache cache(cpu, pm);
  return estimate(f, u, sched, cache);
}

namespace {

// Whether macro_fuses answers alike on the two CPUs: all it reads of one.
bool fuse_alike(const cpu_model& a, const cpu_model& b) {
  return has_feature(a, tuning_feature::macrofusion) == has_feature(b, tuning_feature::macrofusion) &&
         has_feature(a, tuning_feature::branchfusion) ==
             has_feature(b, tuning_feature::branchfusion) &&
         fusion_family_of(a) == fusion_family_of(b);
}

// Phases 4 to 7 of one CPU's estimate, its paths' latencies found. The
// fusions found for the CPU before it on the same unit serve when
// `fuse_as_last` (fuse_alike).
void finish_estimate(const cpu_part& part, const path_positions& positions, unit_estimate& ue,
                     bool fuse_as_last) {
  const unit_inputs& in = part.in;
  const cpu_model& cpu = in.cpu;
  thread_local fusion_memo fusion;
  if (!fuse_as_last) fusion.at.assign(in.u.insns.size(), -1);
  if (!cpu.has_sched_model) {
    // The fusions kept are of no CPU after it.
    fusion.at.assign(in.u.insns.size(), -1);
    ue.status = absl::FailedPreconditionError(absl::StrCat("no scheduling model for ", cpu.name));
    summarise_paths(ue);
    return;
  }
  const unit_costs& uc = part.uc;
  thread_local unit_groups ug;
  find_unit_groups(in, uc, fusion, ug);
  const size_t paths = std::min(ue.paths.size(), in.u.paths.size());
  thread_local unit_terms terms;
  if (paths > 1) find_unit_terms(in, uc, ug, fusion, terms);
  for (size_t pi = 0; pi < paths; ++pi) {
    path_estimate& pe = ue.paths[pi];
    const path& p = in.u.paths[pi];
    thread_local path_sums ps;
    form_floor floor;
    if (paths <= 1 || !add_up_path_terms(in, uc, p, positions[pi], terms, pe, ps, floor)) {
      add_up_path(in, uc, ug, p, positions[pi], fusion, pe, ps);
      floor = in.t != nullptr ? form_throughput_floor(in.f, p, ps) : form_floor{};
    }
    thread_local port_pressure pp;
    port_bound(in.pm, ps.groups, pp);
    take_bounds(in, pp, floor, pe);
    list_port_loads(in.pm, pp, pe);
    mark_limiting(in, uc, ug, p, ps, pp, floor, pe);
  }
  summarise_paths(ue);
}

cpu_part make_cpu_part(const func& f, const unit& u, std::span<const sched_info> sched,
                       const form_cost_cache& cache, std::vector<const form_cost*>&& room) {
  const target* t = f.binary ? f.binary->target.get() : nullptr;
  cpu_part part{{f, u, *cache.cpu, *cache.pm, t, sched, cache}, {}, {}};
  part.uc = find_unit_costs(part.in, std::move(room));
  part.every_count = every_count_sched(part.uc, sched);
  part.any_every_count =
      std::any_of(part.uc.records.begin(), part.uc.records.end(),
                  [](const form_cost* c) { return c != nullptr && c->every_count; });
  return part;
}

// The units' form-cost lists, one per CPU, the thread's own: each
// estimate takes them and gives them back, so that they keep their room from
// unit to unit.
thread_local std::vector<std::vector<const form_cost*>> unit_cost_lists;

}  // namespace

unit_estimate estimate(const func& f, const unit& u, std::span<const sched_info> sched,
                       const form_cost_cache& cache) {
  const form_cost_cache* caches[] = {&cache};
  const std::span<const sched_info> scheds[] = {sched};
  return std::move(estimate(f, u, scheds, caches).front());
}

std::vector<unit_estimate> estimate(const func& f, const unit& u,
                                    std::span<const std::span<const sched_info>> sched,
                                    std::span<const form_cost_cache* const> caches) {
  llvm::SmallVector<cpu_part, 4> parts;
  parts.reserve(caches.size());
  if (unit_cost_lists.size() < caches.size()) unit_cost_lists.resize(caches.size());
  for (size_t c = 0; c < caches.size(); ++c)
    parts.push_back(make_cpu_part(f, u, c < sched.size() ? sched[c] : std::span<const sched_info>(),
                                  *caches[c], std::move(unit_cost_lists[c])));
  std::vector<unit_estimate> ues(parts.size());
  if (parts.empty()) return ues;
  const path_positions positions = find_path_positions(u);
  find_path_latencies(parts, positions, ues);
  for (size_t c = 0; c < parts.size(); ++c)
    finish_estimate(parts[c], positions, ues[c],
                    c > 0 && fuse_alike(parts[c - 1].in.cpu, parts[c].in.cpu));
  for (size_t c = 0; c < parts.size(); ++c) unit_cost_lists[c] = std::move(parts[c].uc.records);
  return ues;
}

}  // namespace qelt
