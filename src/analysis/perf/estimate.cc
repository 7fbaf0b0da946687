#include "analysis/perf/estimate.h"

#include <algorithm>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "analysis/path_summary.h"
#include "analysis/perf/costs.h"
#include "analysis/perf/form_key.h"
#include "analysis/perf/fusion_rules.h"
#include "analysis/perf/measured_numbers.h"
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

// Micro-operations an instruction adds to the fused domain.
double fused_uops(const sched_info& s) {
  if (!s.valid) return 0;
  if (const measurement* used = s.measured.used()) {
    const measurement& m = *used;
    const double v = m.slots > 0 ? m.slots : m.uops;
    return std::isfinite(v) ? v : 0;
  }
  return s.uops;
}

// The cost the bounds take for a measured jump, call or return (see
// transfer_cost_in_bounds), keeping the measured ports.
sched_info least_transfer_cost(const cpu_model& cpu, const sched_info& s) {
  const llvm::MCSchedClassDesc* d = class_desc_of(cpu, s.sched_class);
  if (s.measured.used() == nullptr || d == nullptr ||
      d->NumMicroOps == llvm::MCSchedClassDesc::VariantNumMicroOps ||
      d->NumMicroOps == llvm::MCSchedClassDesc::InvalidNumMicroOps)
    return s;
  sched_info out = s;
  out.uops = std::min<int16_t>(s.uops, int16_t(std::min<unsigned>(d->NumMicroOps, INT16_MAX)));
  out.latency = std::min<int16_t>(
      s.latency,
      int16_t(std::clamp(llvm::MCSchedModel::computeInstrLatency(*cpu.sti, *d), 0, INT16_MAX)));
  out.rthroughput =
      std::min(s.rthroughput, float(llvm::MCSchedModel::getReciprocalThroughput(*cpu.sti, *d)));
  return out;
}

// A class that holds its ports for as long as a microcoded sequence may run
// tells of some count, not of every one: what the instruction puts on its
// ports is kept to its micro-operations, spread as the groups are.
void cap_to_uops(const sched_info& s, port_groups& groups) {
  double total = 0;
  for (const port_group& g : groups) total += g.uops;
  const double most = s.valid ? std::max<double>(s.uops, 0) : 0;
  if (total <= most) return;
  for (port_group& g : groups) g.uops *= most / total;
}

// A macro-fused pair issues as one micro-operation on the jump's ports: the
// producer's ALU micro-operation goes. A producer without memory is that
// micro-operation alone; one with a memory operand keeps the groups that
// share no port with the jump (its load).
void drop_fused_alu(const insn& producer, const port_groups& jump, port_groups& groups) {
  if (!producer.has_memory) {
    groups.clear();
    return;
  }
  uint64_t jump_ports = 0;
  for (const port_group& g : jump) jump_ports |= g.allowed;
  if (jump_ports == 0) return;
  groups.erase(std::remove_if(groups.begin(), groups.end(),
                              [&](const port_group& g) { return (g.allowed & jump_ports) != 0; }),
               groups.end());
}

// Whether the cost of instruction k is LLVM's latency: nothing measured
// it, or its measurement has no latencies (and no measured throughput
// stands in for them).
bool llvm_latency_only(const sched_info& s) {
  return s.valid && !s.throughput_latency &&
         (!s.measured || s.measured.record->latencies.empty());
}

// The most cycles that the instructions of one measured form need by their
// throughput alone, for the forms whose ports are LLVM's: the measurement
// names no unit, so they are kept apart from the port groups. On a model
// that takes only the CPU's own port terms (port_model::own_terms_only),
// every form the CPU measured counts so, and a borrowed row only where it
// measured the divider's occupancy: the units that the two cores have in
// different numbers leave the other figures of one no floor of the other
// (on Zen 5 the integer divider keeps Zen 4's measured throughputs, while
// its floating-point divider, whose Zen 4 rows give no divider cycles, runs
// faster).
struct form_floor {
  double cycles = 0;
  const void* key = nullptr;  // floor_key of its instructions
  uint32_t insn = 0;  // the form's first instruction on the path
  bool borrowed = false;  // the throughput is a borrowed row's
};

// What the instructions of one floor share: their measured form, or for
// the borrowed rows of integer divisions the one divider, whose measured
// occupancies add up whatever their forms.
const void* floor_key(const target& t, const insn& x, const sched_info& s) {
  static const char integer_divider = 0;
  if (s.borrowed && is_integer_division(t, x)) return &integer_divider;
  return s.measured.record;
}

// The throughput that bounds a form alone; 0 for none.
double floor_throughput(const port_model& pm, const target& t, const insn& x,
                        const sched_info& s) {
  const measurement* m = s.measured.used();
  if (m == nullptr || !throughput_is_pipeline(t, x)) return 0;
  const double tp = finite_or_zero(m->tp);
  if (!pm.own_terms_only) return s.llvm_ports ? tp : 0;
  if (!s.borrowed) return tp;
  return finite_or_zero(m->div_cycles) > 0 && is_data_dependent(t, x) ? tp : 0;
}

template <class CostOf>
form_floor form_throughput_floor(const func& f, const port_model& pm, const target& t,
                                 std::span<const uint32_t> insns, const CostOf& cost_of) {
  form_floor best;
  llvm::SmallVector<std::pair<const void*, double>, 8> sums;
  for (uint32_t k : insns) {
    if (k >= f.insns.size()) continue;
    const sched_info& s = cost_of(k);
    const double tp = floor_throughput(pm, t, f.insns[k], s);
    if (!(tp > 0)) continue;
    const void* key = floor_key(t, f.insns[k], s);
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& e) { return e.first == key; });
    if (it == sums.end()) it = sums.insert(sums.end(), {key, 0.0});
    it->second += tp;
    if (it->second > best.cycles) {
      best.cycles = it->second;
      if (best.key != it->first) best.insn = k;
      best.key = it->first;
      best.borrowed = s.borrowed;
    }
  }
  return best;
}

}  // namespace

std::optional<sched_info> transfer_cost_in_bounds(const cpu_model& cpu, const insn& x,
                                                  const sched_info& s) {
  if (!s.valid || !s.measured || !x.has(insn_flag::branch | insn_flag::call | insn_flag::ret))
    return std::nullopt;
  const sched_info least = least_transfer_cost(cpu, s);
  if (least.uops == s.uops && least.latency == s.latency && least.rthroughput == s.rthroughput)
    return std::nullopt;
  return least;
}

unit_estimate estimate(const func& f, const unit& u, const cpu_model& cpu, const port_model& pm,
                       std::span<const sched_info> sched) {
  unit_estimate ue;
  const bool loop = u.is_loop();
  const target* t = f.binary ? f.binary->target.get() : nullptr;

  // A rep string instruction's measured cost is that of one count; the
  // bounds take what every count costs, and its paths say what they leave
  // out. Rare enough that the unit copies the function's costs when it has
  // one.
  std::vector<sched_info> own;
  std::vector<bool> rep_string;
  if (t != nullptr)
    for (uint32_t k : u.insns) {
      if (k >= f.insns.size() || k >= sched.size() || !is_rep_string(*t, f.insns[k])) continue;
      if (own.empty()) {
        own.assign(sched.begin(), sched.end());
        rep_string.assign(f.insns.size(), false);
      }
      own[k] = every_count_cost(cpu, sched[k]);
      rep_string[k] = true;
    }
  if (!own.empty()) sched = own;

  ue.paths.reserve(u.paths.size());
  for (const path& p : u.paths) {
    ue.paths.push_back(path_latency(f, cpu, sched, loop, p.insns));
    if (!rep_string.empty())
      for (uint32_t k : p.insns)
        if (k < rep_string.size() && rep_string[k]) ue.paths.back().per_count_excluded.push_back(k);
  }
  if (!has_sched_model(cpu)) {
    ue.status = absl::FailedPreconditionError(absl::StrCat("no scheduling model for ", cpu.name));
    summarise_paths(ue);
    return ue;
  }
  const sched_info empty;
  auto cost_of = [&](uint32_t k) -> const sched_info& { return k < sched.size() ? sched[k] : empty; };

  // Port groups once per unit instruction, shared by the paths. A measured
  // jump, call or return costs the least of its measurement and LLVM's
  // class (the listing keeps the measurement). It and a rep string
  // instruction put no more on the ports, nor into dispatch, than their
  // micro-operations (capped_uops, per unit position; -1 for the others).
  std::vector<port_groups> groups(u.insns.size());
  std::vector<int16_t> capped_uops(u.insns.size(), -1);
  if (t != nullptr)
    for (size_t k = 0; k < u.insns.size(); ++k) {
      const uint32_t i = u.insns[k];
      if (i >= f.insns.size()) continue;
      const insn& x = f.insns[i];
      const sched_info& s = cost_of(i);
      const bool rep = i < rep_string.size() && rep_string[i];
      if (!rep && s.measured && x.has(insn_flag::branch | insn_flag::call | insn_flag::ret)) {
        const sched_info least = least_transfer_cost(cpu, s);
        insn_port_groups(pm, *t, x, least, groups[k]);
        cap_to_uops(least, groups[k]);
        capped_uops[k] = std::max<int16_t>(least.uops, 0);
        continue;
      }
      insn_port_groups(pm, *t, x, s, groups[k]);
      if (rep) {
        cap_to_uops(s, groups[k]);
        capped_uops[k] = std::max<int16_t>(s.uops, 0);
      }
    }
  for (size_t k = 1; k < u.insns.size(); ++k)
    if (u.insns[k - 1] + 1 == u.insns[k] && macro_fuses(f, cpu, u.insns[k]))
      drop_fused_alu(f.insns[u.insns[k - 1]], groups[k], groups[k - 1]);

  for (size_t pi = 0; pi < ue.paths.size() && pi < u.paths.size(); ++pi) {
    path_estimate& pe = ue.paths[pi];
    const path& p = u.paths[pi];
    port_groups all;
    llvm::SmallVector<size_t, 32> positions;
    for (uint32_t k : p.insns) {
      auto it = std::lower_bound(u.insns.begin(), u.insns.end(), k);
      const bool in_unit = it != u.insns.end() && *it == k;
      const size_t pos = size_t(it - u.insns.begin());
      positions.push_back(in_unit ? pos : u.insns.size());
      if (k < f.insns.size() && !cost_of(k).valid && !f.insns[k].has(insn_flag::undecodable))
        pe.no_cost_excluded.push_back(k);
      const double fused = fused_uops(cost_of(k));
      pe.uops_per_iter +=
          in_unit && capped_uops[pos] >= 0 ? std::min<double>(fused, capped_uops[pos]) : fused;
      if (macro_fuses(f, cpu, k)) pe.fused_per_iter += 1;
      if (in_unit) all.append(groups[pos].begin(), groups[pos].end());
    }
    const port_pressure pp = port_bound(pm, all);
    pe.ports = pp.bound;
    pe.latency = loop ? pe.recurrence.cycles : pe.critical_path.cycles;
    if (pp.busiest != 0) pe.ports_unit = port_set_name(pm, pp.busiest);
    const form_floor floor = t != nullptr ? form_throughput_floor(f, pm, *t, p.insns, cost_of)
                                          : form_floor{};
    if (floor.cycles > pe.ports) {
      pe.ports = floor.cycles;
      pe.ports_unit = insn_name(f.insns[floor.insn]);
      if (floor.borrowed && cpu.borrows_from)
        pe.ports_unit += " per " + std::string(cpu.borrows_from->tavlo_arch);
    }
    pe.dispatch = cpu.dispatch_width == 0
                      ? 0
                      : std::max(pe.uops_per_iter - pe.fused_per_iter, 0.0) / cpu.dispatch_width;

    const bound_choice choice = choose_bound(pe.latency, pe.ports, pe.dispatch);
    pe.bound = choice.bound;
    pe.limiter = choice.limiter;

    pe.port_loads.reserve(size_t(std::count_if(pp.loads.begin(), pp.loads.end(),
                                               [](double l) { return l > 0; })));
    for (size_t port = 0; port < pp.loads.size(); ++port)
      if (pp.loads[port] > 0) {
        const size_t r = size_t(pm.ports[port]);
        pe.port_loads.push_back(
            {r < pm.port_names.size() ? std::string_view(pm.port_names[r]) : std::string_view("?"),
             pp.loads[port]});
      }

    // What each instruction puts on the busiest set marks it in the listing
    // when the ports limit the path; for any other limiter nothing reads it,
    // and it would take room for every instruction of the unit, on every path
    // and every CPU.
    if (pe.limiter == limiter::latency && t != nullptr) {
      const dep_chain& chain = loop ? pe.recurrence : pe.critical_path;
      for (uint32_t k : chain.chain)
        if (k < f.insns.size() && is_data_dependent(*t, f.insns[k]) &&
            llvm_latency_only(cost_of(k)) && !llvm::is_contained(pe.llvm_data_dependent, k))
          pe.llvm_data_dependent.push_back(k);
    }
    if (pe.limiter != limiter::ports) continue;
    pe.busiest_uops.assign(u.insns.size(), 0.0);
    if (floor.cycles > pp.bound) {
      // The form's own throughput limits: its instructions are the mark.
      for (size_t j = 0; j < positions.size(); ++j)
        if (const sched_info& s = cost_of(p.insns[j]);
            positions[j] < u.insns.size() && p.insns[j] < f.insns.size() &&
            floor_key(*t, f.insns[p.insns[j]], s) == floor.key)
          pe.busiest_uops[positions[j]] = s.rthroughput;
    } else if (pp.busiest != 0)
      for (size_t j = 0; j < positions.size(); ++j) {
        const size_t pos = positions[j];
        if (pos >= u.insns.size()) continue;
        for (const port_group& g : groups[pos])
          if ((g.allowed & ~pp.busiest) == 0) pe.busiest_uops[pos] += g.uops;
        const uint32_t k = p.insns[j];
        if (t != nullptr && pe.busiest_uops[pos] > 0 && is_data_dependent(*t, f.insns[k]) &&
            !cost_of(k).measured && !llvm::is_contained(pe.llvm_data_dependent, k))
          pe.llvm_data_dependent.push_back(k);
      }
  }
  summarise_paths(ue);
  return ue;
}

}  // namespace qelt
