#include "analysis/perf/port_groups.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "analysis/perf/form_key.h"
#include "analysis/perf/measured_numbers.h"
#include "binary/decode/insn_facts.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/MC/MCSchedule.h"

namespace qelt {

namespace {

struct resource_use {
  uint32_t resource = 0;  // processor-resource index
  double amount = 0;
};

using resource_uses = llvm::SmallVector<resource_use, 16>;

// The resources of class `cls` with their amounts; the longest-held resources
// carry `longest` when it is above 0. What a narrower resource already
// counts is taken out of the wider resources that contain it.
resource_uses sched_class_ports(const port_model& pm, uint32_t cls, double longest);


const llvm::MCSchedClassDesc* desc_of(const port_model& pm, uint32_t cls) {
  if (cls == 0 || pm.sti == nullptr) return nullptr;
  const llvm::MCSchedModel& sm = pm.sti->getSchedModel();
  if (!sm.hasInstrSchedModel() || cls >= sm.NumSchedClasses) return nullptr;
  return sm.getSchedClassDesc(cls);
}

uint64_t mask_of(const port_model& pm, uint32_t resource) {
  return resource < pm.port_masks.size() ? pm.port_masks[resource] : 0;
}

// Processor-resource units of port bit p (a port may stand for several).
double port_units(const port_model& pm, size_t p) {
  if (pm.sti == nullptr || p >= pm.ports.size()) return 1.0;
  return std::max(1u, pm.sti->getSchedModel().getProcResource(unsigned(pm.ports[p]))->NumUnits);
}

double mask_units(const port_model& pm, uint64_t mask) {
  double units = 0;
  for (uint64_t s = mask; s != 0; s &= s - 1) units += port_units(pm, size_t(std::countr_zero(s)));
  return units;
}

// Appends the class's resources with a port mask as groups.
void llvm_groups(const port_model& pm, uint32_t cls, double longest, port_groups& out) {
  for (const resource_use& r : sched_class_ports(pm, cls, longest)) {
    const uint64_t mask = mask_of(pm, r.resource);
    if (r.amount > 0 && mask != 0) out.push_back({mask, r.amount});
  }
}

}  // namespace

bool is_integer_division(const target& t, const insn& x) {
  llvm::StringRef name = opcode_name(t, x);
  if (name.starts_with("I")) name = name.drop_front(1);
  return name.size() >= 4 && name.starts_with("DIV") && name[3] >= '0' && name[3] <= '9';
}

namespace {

resource_uses sched_class_ports(const port_model& pm, uint32_t cls, double longest) {
  resource_uses out;
  const llvm::MCSchedClassDesc* d = desc_of(pm, cls);
  if (d == nullptr) return out;
  const llvm::MCWriteProcResEntry* begin = pm.sti->getWriteProcResBegin(d);
  const llvm::MCWriteProcResEntry* end = pm.sti->getWriteProcResEnd(d);
  unsigned most = 0;
  if (longest > 0)
    for (const auto* e = begin; e != end; ++e) most = std::max<unsigned>(most, e->ReleaseAtCycle);

  const llvm::MCSchedModel& sm = pm.sti->getSchedModel();
  const unsigned n = sm.getNumProcResourceKinds();
  absl::flat_hash_map<uint32_t, double> sub_sums;  // per super-resource
  for (const auto* e = begin; e != end; ++e) {
    if (e->ReleaseAtCycle == 0) continue;
    const double amount = e->ReleaseAtCycle == most ? longest : double(e->ReleaseAtCycle);
    out.push_back({e->ProcResourceIdx, amount});
    if (e->ProcResourceIdx < n)
      if (unsigned super = sm.getProcResource(e->ProcResourceIdx)->SuperIdx; super != 0)
        sub_sums[super] += amount;
  }

  auto key = [&](uint32_t r) {
    return std::popcount(mask_of(pm, r)) + (is_group(pm, r) ? 1 : 0);
  };
  {
    // Stable by hand: entries of one resource keep their table order.
    llvm::SmallVector<std::pair<int, size_t>, 16> order;
    for (size_t i = 0; i < out.size(); ++i) order.push_back({key(out[i].resource), i});
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      if (out[a.second].resource != out[b.second].resource)
        return out[a.second].resource < out[b.second].resource;
      return a.second < b.second;
    });
    resource_uses sorted;
    for (const auto& o : order) sorted.push_back(out[o.second]);
    out = std::move(sorted);
  }

  resource_uses kept;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!(out[i].amount > 0)) continue;
    kept.push_back(out[i]);
    const uint64_t mask = mask_of(pm, out[i].resource);
    if (mask == 0) continue;  // a resource without ports contains nothing
    auto it = sub_sums.find(out[i].resource);
    const double own = std::max(0.0, out[i].amount - (it == sub_sums.end() ? 0.0 : it->second));
    for (size_t j = i + 1; j < out.size(); ++j)
      if ((mask_of(pm, out[j].resource) & mask) == mask)
        out[j].amount -= std::min(out[j].amount, own);
  }
  return kept;
}


// The groups of a measured form (m its used measurement); returns the index
// in `out` from which its own port terms start (the first group it appended
// when they come from LLVM's class).
size_t measured_groups(const port_model& pm, const target& t, const insn& x, const sched_info& s,
                       const measurement& m, const measured_port_terms& terms, port_groups& out) {
  const size_t start = out.size();
  const double tp = finite_or_zero(m.tp);
  const double div = finite_or_zero(m.div_cycles);
  const double occupancy = div > 0 ? (tp > 0 ? tp : div) : 0;
  if (terms.kind == measured_ports::unlisted) {
    llvm_groups(pm, s.sched_class, occupancy, out);
    return start;
  }
  if (terms.kind == measured_ports::unmapped) {
    llvm_groups(pm, s.sched_class, 0, out);
    return start;
  }
  const auto& mapped = terms.resources;
  const auto& widths = terms.widths;

  // With the CPU's own terms alone, the divider occupancy goes to the
  // narrowest term, and LLVM's resources outside the numbering stay out.
  uint32_t divider = 0;
  if (occupancy > 0 && !pm.own_terms_only)
    divider = is_integer_division(t, x) ? pm.divider : pm.fp_divider;
  if (!pm.own_terms_only)
    for (const resource_use& r : sched_class_ports(pm, s.sched_class, 0)) {
      const uint64_t mask = mask_of(pm, r.resource);
      const bool in_numbering = r.resource < pm.numbered.size() && pm.numbered[r.resource];
      if (!in_numbering && r.resource != divider && r.amount > 0 && mask != 0)
        out.push_back({mask, r.amount});
    }
  if (divider != 0) {
    if (const uint64_t mask = mask_of(pm, divider); occupancy > 0 && mask != 0)
      out.push_back({mask, occupancy});
  }
  const size_t terms_start = out.size();
  size_t narrowest = m.ports.size();
  if (divider == 0 && occupancy > 0) {
    int fewest = 65;
    for (size_t k = 0; k < mapped.size(); ++k)
      if (widths[k] < fewest) {
        const int w = widths[k];
        fewest = w;
        narrowest = k;
      }
  }
  for (size_t k = 0; k < mapped.size(); ++k) {
    double value = m.ports[k].count;
    if (k == narrowest) value = std::max(occupancy, value);
    const uint64_t mask = mask_of(pm, mapped[k]);
    if (value > 0 && mask != 0) out.push_back({mask, value});
  }
  return terms_start;
}

}  // namespace

bool throughput_is_pipeline(const target& t, const insn& x) {
  if (x.has(insn_flag::branch | insn_flag::call | insn_flag::ret)) return false;
  return !is_rep_string(t, x);
}

namespace {

// A measured throughput is a lower bound on the cycles the instruction keeps
// some resource busy. When none of its groups (those from `start` on) keeps
// its ports busy that long (the divide and square-root pipes that carry no
// divider cycles, locked and xchg forms, stores split over several cycles),
// the group with the fewest units from `first` on (its own port terms) takes
// the throughput as cycles on each of its units, so that instructions that
// share it add their throughputs.
void throughput_floor(const port_model& pm, double tp, size_t start, size_t first,
                      port_groups& out) {
  if (!(tp > 0) || first >= out.size()) return;
  double busiest = 0;
  for (size_t k = start; k < out.size(); ++k) {
    double load = 0;
    for (size_t j = start; j < out.size(); ++j)
      if ((out[j].allowed & ~out[k].allowed) == 0) load += out[j].uops;
    busiest = std::max(busiest, load / mask_units(pm, out[k].allowed));
  }
  // The throughputs are 32-bit floats: 0.2f is a little above a fifth, and
  // one micro-operation over five ports must count as that throughput.
  if (busiest >= tp * (1 - 1e-6)) return;
  size_t narrowest = first;
  for (size_t k = first + 1; k < out.size(); ++k)
    if (mask_units(pm, out[k].allowed) < mask_units(pm, out[narrowest].allowed)) narrowest = k;
  out[narrowest].uops = std::max(out[narrowest].uops, tp * mask_units(pm, out[narrowest].allowed));
}

// The port bound of the groups from `start` on alone: the busiest of their
// masks closed under union of overlapping masks (a few groups, so a few
// candidates).
double own_bound(const port_model& pm, const port_groups& out, size_t start) {
  llvm::SmallVector<uint64_t, 8> candidates;
  for (size_t k = start; k < out.size(); ++k)
    if (out[k].allowed != 0 && !llvm::is_contained(candidates, out[k].allowed))
      candidates.push_back(out[k].allowed);
  constexpr size_t most = 64;
  for (size_t c = 0; c < candidates.size() && candidates.size() < most; ++c)
    for (size_t k = start; k < out.size(); ++k) {
      const uint64_t cm = candidates[c], g = out[k].allowed;
      if ((cm & g) == 0 || (g & ~cm) == 0 || llvm::is_contained(candidates, cm | g)) continue;
      candidates.push_back(cm | g);
    }
  double best = 0;
  for (uint64_t c : candidates) {
    double load = 0;
    for (size_t k = start; k < out.size(); ++k)
      if ((out[k].allowed & ~c) == 0) load += out[k].uops;
    best = std::max(best, load / mask_units(pm, c));
  }
  return best;
}

// Ports from LLVM's class for a form that was measured with a throughput:
// the class may charge a unit that the measured core has more of (LLVM's
// model of an older core), so the groups are scaled until the form alone
// needs no more than its throughput, as a group of k ports holds a form of
// throughput 1/k.
void throughput_ceiling(const port_model& pm, double tp, size_t start, port_groups& out) {
  if (!(tp > 0)) return;
  const double own = own_bound(pm, out, start);
  if (own <= tp) return;
  for (size_t k = start; k < out.size(); ++k) out[k].uops *= tp / own;
}

}  // namespace

void insn_port_groups(const port_model& pm, const target& t, const insn& x, const sched_info& s,
                      port_groups& out) {
  if (pm.ports.empty() || !s.valid) return;
  const measurement* used = s.measured.used();
  // LLVM's class and another core's measurement count units of that core.
  if (pm.own_terms_only && (used == nullptr || s.borrowed)) return;
  if (used == nullptr) {
    llvm_groups(pm, s.sched_class, 0, out);
    return;
  }
  const measurement& m = *used;
  const measured_port_terms terms = map_port_terms(pm, m);
  if (terms.kind == measured_ports::none) return;
  if (pm.own_terms_only && terms.kind != measured_ports::mapped) return;
  const size_t start = out.size();
  const size_t first = measured_groups(pm, t, x, s, m, terms, out);
  // Where the ports are LLVM's, which unit the throughput holds is unknown:
  // the floor is the estimate's, per form (form_throughput_floor).
  if (ports_from_llvm(terms.kind))
    throughput_ceiling(pm, finite_or_zero(m.tp), start, out);
  else if (throughput_is_pipeline(t, x))
    throughput_floor(pm, finite_or_zero(m.tp), start, first, out);
}

namespace {

// Groups with equal masks summed, in order of first appearance; empty masks
// and empty loads dropped.
void merge_groups(llvm::ArrayRef<port_group> in, llvm::SmallVectorImpl<port_group>& out) {
  out.clear();
  for (const port_group& g : in) {
    if (g.allowed == 0 || !(g.uops > 0)) continue;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const port_group& o) { return o.allowed == g.allowed; });
    if (it != out.end())
      it->uops += g.uops;
    else
      out.push_back(g);
  }
}

}  // namespace

namespace {

// The candidate sets of one pass over `current`: its masks closed under
// union of overlapping masks, in the order the closure finds them.
void close_port_masks(llvm::ArrayRef<port_group> current, std::vector<uint64_t>& candidates) {
  constexpr size_t max_candidates = size_t{1} << 14;
  thread_local absl::flat_hash_set<uint64_t> seen;
  // The candidates are a few dozen masks: looked for among them until they
  // are many, then in the set, which holds them all from then on.
  constexpr size_t scanned_candidates = 48;
  auto add_candidate = [&](uint64_t mask) {
    if (candidates.size() < scanned_candidates) {
      if (std::find(candidates.begin(), candidates.end(), mask) != candidates.end()) return;
      candidates.push_back(mask);
      if (candidates.size() == scanned_candidates) seen.insert(candidates.begin(), candidates.end());
      return;
    }
    if (seen.insert(mask).second) candidates.push_back(mask);
  };
  candidates.clear();
  seen.clear();
  for (const port_group& g : current) add_candidate(g.allowed);
  // In the first pass every mask is the mask of one of the model's
  // resources, so the candidates are at most the closure of the model's own
  // masks (at most 43 on the table's CPUs), whatever the code; later passes
  // work on what is left of those masks. The cap only guards against a
  // pathological model: a search cut short can only miss a busier set, so
  // the bound stays a lower bound.
  for (size_t c = 0; c < candidates.size() && candidates.size() < max_candidates; ++c)
    for (const port_group& g : current) {
      const uint64_t cm = candidates[c];
      if ((cm & g.allowed) == 0 || (g.allowed & ~cm) == 0) continue;
      add_candidate(cm | g.allowed);
    }
}

// One more word into a hash of the thread's memo tables: a multiply and a
// shift, all a direct-mapped slot needs of it.
uint64_t fold_word(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// The closures already made, keyed by the masks of the pass in their order
// (what the closure reads, and all it reads): the paths of one unit, and
// the units of one binary, put the same few mask lists to the search again
// and again, on every CPU. Per thread, one closure per slot of a table
// indexed by a hash of the masks: a list that meets another's slot takes it
// over, and a slot's masks are compared in full before its closure serves.
struct port_closure_slot {
  std::vector<uint64_t> masks;
  std::vector<uint64_t> closure;
  bool made = false;
};

constexpr size_t port_closure_slots = 4096;

const std::vector<uint64_t>& port_mask_closure(llvm::ArrayRef<port_group> current) {
  thread_local std::vector<port_closure_slot> memo(port_closure_slots);
  uint64_t h = current.size();
  for (const port_group& g : current) h = fold_word(h, g.allowed);
  port_closure_slot& slot = memo[size_t(h >> 52) % port_closure_slots];
  bool same = slot.made && slot.masks.size() == current.size();
  for (size_t i = 0; same && i < current.size(); ++i) same = slot.masks[i] == current[i].allowed;
  if (same) return slot.closure;
  slot.masks.clear();
  for (const port_group& g : current) slot.masks.push_back(g.allowed);
  close_port_masks(current, slot.closure);
  slot.made = true;
  return slot.closure;
}

}  // namespace

namespace {

// The bound of `groups` on ports of the given units (per port bit).
port_pressure find_port_pressure(std::span<const double> units_of_port, bool single_units,
                                 const port_groups& groups) {
  port_pressure result;
  result.loads.assign(units_of_port.size(), 0.0);
  llvm::SmallVector<port_group, 16> current, next;
  merge_groups(groups, current);
  for (bool first = true; !current.empty(); first = false) {
    const std::vector<uint64_t>& candidates = port_mask_closure(current);
    result.candidates = std::max(result.candidates, candidates.size());
    double best = 0, best_units = 0;
    uint64_t best_mask = 0;
    for (uint64_t c : candidates) {
      double load = 0;
      for (const port_group& g : current)
        if ((g.allowed & ~c) == 0) load += g.uops;
      double units = 0;
      if (single_units) {
        units = double(std::popcount(c));
      } else {
        for (uint64_t s = c; s != 0; s &= s - 1) {
          const unsigned p = unsigned(std::countr_zero(s));
          units += p < units_of_port.size() ? units_of_port[p] : 1.0;
        }
      }
      const double value = load / units;
      const double tol = std::max(best, value) * 1e-9;
      bool take;
      if (value > best + tol)
        take = true;
      else if (value < best - tol)
        take = false;
      else if (units != best_units)
        take = best_mask == 0 || units < best_units;
      else
        take = c < best_mask;
      if (take) {
        best = value;
        best_units = units;
        best_mask = c;
      }
    }
    if (best_mask == 0) break;
    if (first) {
      result.bound = best;
      result.busiest = best_mask;
    }
    for (uint64_t s = best_mask; s != 0; s &= s - 1) {
      const unsigned p = unsigned(std::countr_zero(s));
      if (p < result.loads.size()) result.loads[p] = best;
    }
    next.clear();
    for (const port_group& g : current)
      if (uint64_t rest = g.allowed & ~best_mask; rest != 0) next.push_back({rest, g.uops});
    merge_groups(next, current);
  }
  return result;
}

// The bounds already found, keyed by all that find_port_pressure reads: the
// units of every port and the groups with their loads, bit for bit. The
// paths of one unit, and the small functions of a binary, put the same
// groups to it again and again. Per thread, one bound per slot of a table
// indexed by a hash of the key: a key that meets another's slot takes it
// over, and a slot's key is compared in full before its bound serves.
struct port_bound_slot {
  std::vector<uint64_t> key;
  port_pressure bound;
  bool made = false;
};

constexpr size_t port_bound_slots = 4096;

// The bound of `groups`, as the thread's table keeps it until another key
// takes its slot.
const port_pressure& kept_port_bound(const port_model& pm, const port_groups& groups) {
  // Called for every path on every CPU: the working lists are the thread's
  // own, kept from call to call (a model has at most 64 ports).
  thread_local std::vector<double> units_of_port;
  thread_local std::vector<uint64_t> key;
  thread_local std::vector<port_bound_slot> memo(port_bound_slots);
  // The units of the ports, found again only for another model: what they
  // are read from is kept to tell, the scheduling model (LLVM's tables,
  // which live as long as the program) and the ports' resources.
  thread_local const llvm::MCSchedModel* units_model = nullptr;
  thread_local std::vector<int32_t> units_ports;
  thread_local bool single_units = true;  // every port one unit: a set's units are its ports
  const llvm::MCSchedModel* model = pm.sti != nullptr ? &pm.sti->getSchedModel() : nullptr;
  if (units_model != model || units_ports != pm.ports || units_of_port.size() != pm.ports.size()) {
    units_model = model;
    units_ports = pm.ports;
    units_of_port.assign(pm.ports.size(), 1.0);
    single_units = true;
    for (size_t p = 0; p < pm.ports.size(); ++p) {
      units_of_port[p] = port_units(pm, p);
      single_units = single_units && units_of_port[p] == 1.0;
    }
  }
  const size_t ports = pm.ports.size();
  key.resize(1 + ports + 2 * groups.size());
  key[0] = ports;
  for (size_t p = 0; p < ports; ++p) key[1 + p] = std::bit_cast<uint64_t>(units_of_port[p]);
  for (size_t i = 0; i < groups.size(); ++i) {
    key[1 + ports + 2 * i] = groups[i].allowed;
    key[2 + ports + 2 * i] = std::bit_cast<uint64_t>(groups[i].uops);
  }
  uint64_t h = 0;
  for (uint64_t w : key) h = fold_word(h, w);
  port_bound_slot& slot = memo[size_t(h >> 40) % port_bound_slots];
  if (slot.made && slot.key == key) return slot.bound;
  slot.bound = find_port_pressure(units_of_port, single_units, groups);
  slot.key = key;
  slot.made = true;
  return slot.bound;
}

}  // namespace

port_pressure port_bound(const port_model& pm, const port_groups& groups) {
  return kept_port_bound(pm, groups);
}

void port_bound(const port_model& pm, const port_groups& groups, port_pressure& out) {
  out = kept_port_bound(pm, groups);
}

}  // namespace qelt
