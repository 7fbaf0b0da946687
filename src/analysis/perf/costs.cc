#include "analysis/perf/costs.h"

#include <algorithm>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "analysis/perf/form_cache.h"
#include "analysis/perf/form_key.h"
#include "analysis/perf/form_lookup.h"
#include "analysis/perf/measured_numbers.h"
#include "binary/decode/insn_shape.h"
#include "binary/decode/insn_facts.h"
#include "binary/object/binary.h"
#include "llvm/MC/MCInstrInfo.h"

namespace qelt {

namespace {

constexpr int max_variant_calls = 8;

bool is_reg_operand(const form_record& r, uint8_t k) {
  return k < r.operands.size() &&
         (r.operands[k].kind == operand_kind::reg || r.operands[k].kind == operand_kind::flags);
}

// The latency of a measured form: its largest register-to-register value,
// else the largest register edge of the match; never below 0.
int16_t measured_latency(const measured_form& m) {
  double best = 0;
  bool found = false;
  for (const form_latency& l : m.record->latencies) {
    if (l.kind != latency_kind::reg_value || !is_reg_operand(*m.record, l.src) ||
        !is_reg_operand(*m.record, l.dst) || !std::isfinite(l.cycles))
      continue;
    best = found ? std::max(best, double(l.cycles)) : double(l.cycles);
    found = true;
  }
  if (!found)
    for (const latency_edge& e : expand_match(m).edges)
      if (e.src != -1 && e.dst != -1 && std::isfinite(e.cycles))
        best = std::max(best, double(e.cycles));
  return std::max<int16_t>(0, int16_t(ceil_clamped(best, 0, INT16_MAX)));
}

// The latency LLVM's models give where they know none.
constexpr int unknown_latency = 100;

// LLVM's models give the instructions they do not describe a catch-all
// entry: the unknown latency with one micro-operation (the Intel models and
// Zen 1) or a hundred (Zen 2 to 4, throughput 25). It is no cost of the
// instruction.
bool placeholder_class(unsigned uops, int latency) {
  return latency == unknown_latency && (uops == 1 || uops == 100);
}

// What the LLVM part reads of an instruction's opcode name, the same on
// every CPU model.
struct opcode_facts {
  // The no-ops and the CET landing pads issue and retire without executing.
  bool nop = false;
  // The Intel models give fxch 12 to 15 micro-operations and latency 14 to
  // 17, where every core renames the two register-stack entries, as it
  // renames a register move: it costs what an eliminated move does.
  bool register_stack_exchange = false;
};

opcode_facts facts_of(const target& t, const llvm::MCInst& mi) {
  if (!t.mii || mi.getOpcode() >= t.mii->getNumOpcodes()) return {};
  const llvm::StringRef name = t.mii->getName(mi.getOpcode());
  return {name.starts_with("NOOP") || name.starts_with("ENDBR"), name == "XCH_F"};
}

// One micro-operation and nothing else: what a no-op costs, and what an
// instruction with a placeholder cost enters the bounds as.
void one_uop_cost(sched_info& s) {
  s.valid = true;
  s.sched_class = 0;
  s.write_resource = 0;
  s.uops = 1;
  s.latency = 0;
  s.rthroughput = 0;
}

void llvm_costs(const cpu_model& cpu, const target& t, const llvm::MCInst& mi,
                const opcode_facts& facts, sched_info& s) {
  const llvm::MCSchedModel& sm = cpu.sti->getSchedModel();
  if (!t.mii || mi.getOpcode() >= t.mii->getNumOpcodes()) return;
  unsigned cls = t.mii->get(mi.getOpcode()).getSchedClass();
  const llvm::MCSchedClassDesc* d = class_desc_of(cpu, cls);
  if (d == nullptr) return;
  if (d->NumMicroOps == llvm::MCSchedClassDesc::VariantNumMicroOps) {
    for (int calls = 0; calls < max_variant_calls; ++calls) {
      cls = cpu.sti->resolveVariantSchedClass(cls, &mi, t.mii.get(), sm.getProcessorID());
      d = class_desc_of(cpu, cls);
      if (d == nullptr) return;
      if (d->NumMicroOps != llvm::MCSchedClassDesc::VariantNumMicroOps) break;
    }
  }
  if (d->NumMicroOps == llvm::MCSchedClassDesc::VariantNumMicroOps ||
      d->NumMicroOps == llvm::MCSchedClassDesc::InvalidNumMicroOps)
    return;
  s.valid = true;
  // LLVM numbers classes and write resources in 16 bits.
  s.sched_class = uint16_t(cls);
  s.uops = int16_t(d->NumMicroOps);
  const class_costs costs = class_costs_of(cpu, *d, cls);
  const int lat = costs.latency;
  s.latency = int16_t(std::clamp(lat, 0, int(INT16_MAX)));
  s.rthroughput = float(costs.rthroughput);
  if (facts.nop) {
    // Some models issue their no-ops without a micro-operation.
    one_uop_cost(s);
    s.uops = d->NumMicroOps == 0 ? 0 : 1;
    return;
  }
  if (facts.register_stack_exchange && d->NumMicroOps > 2) {
    one_uop_cost(s);
    return;
  }
  if (placeholder_class(d->NumMicroOps, lat)) {
    one_uop_cost(s);
    s.placeholder = true;
    return;
  }
  // The system instructions of the newer Intel models have their micro-
  // operations and the unknown latency.
  if (lat == unknown_latency) s.latency = 0;
  s.write_resource = costs.write_resource;
}

// Whether the CPU's own table gives the latency of the match.
bool own_latency(const measured_form& m, bool borrowed) {
  return m && !borrowed && !m.record->latencies.empty();
}

// The least latency known of a division or square root on a CPU that
// borrows: the latency taken so far, and its measured throughput (its own
// table's or the borrowed one's), rounded up.
void least_divider_latency(const measured_form& m, sched_info& s) {
  const measurement* used = m.used();
  const double tp = used ? finite_or_zero(used->tp) : 0;
  if (!(tp > 0)) return;
  s.latency = std::min<int16_t>(s.latency, int16_t(ceil_clamped(tp, 0, INT16_MAX)));
  s.throughput_latency = true;
  s.llvm_latency = false;
}

}  // namespace

namespace {

// What a measured form's ports say on one CPU: whether its bounds take
// LLVM's ports for it. Measurements repeat from instruction to instruction,
// so each is mapped to the port model once a call.
struct ports_memo {
  const port_model* pm = nullptr;
  absl::flat_hash_map<const measurement*, bool> from_llvm;

  bool llvm_ports(const measurement& used, int16_t uops) {
    if (pm == nullptr || pm->ports.empty()) return used.ports.empty() && uops != 0;
    auto [at, fresh] = from_llvm.try_emplace(&used, false);
    if (fresh) at->second = ports_from_llvm(map_port_terms(*pm, used).kind);
    return at->second;
  }
};

// The measured part of the record of `x` on one CPU, given the form that
// no CPU changes.
void measured_costs(const cpu_model& cpu, const target& t, const insn& x, const insn_form& form,
                    ports_memo& ports, sched_info& s) {
  bool borrowed = false;
  const measured_form m = lookup_measured(cpu, t, form, &borrowed);
  const measurement* used = m.used();
  if (used == nullptr) return;
  s.valid = true;
  s.borrowed = borrowed;
  s.uops = round_to_i16(used->uops);
  s.slots = round_to_i16(used->slots);
  // A form measured without latencies (whole tables lack them) keeps
  // LLVM's latency, which the dependency graph uses for it as well.
  if (!m.record->latencies.empty()) s.latency = measured_latency(m);
  s.rthroughput = std::isfinite(used->tp) ? used->tp : 0.0f;
  s.llvm_ports = ports.llvm_ports(*used, s.uops);
  s.llvm_latency = m.record->latencies.empty() && !x.defs.empty() &&
                   !x.has(insn_flag::branch | insn_flag::call | insn_flag::ret);
  s.measured = m;
  if (cpu.borrows_from && !own_latency(m, borrowed) && is_data_dependent(t, x))
    least_divider_latency(m, s);
}

bool has_forms(const cpu_model& cpu) {
  return cpu.forms != nullptr || (cpu.borrowed_forms != nullptr && cpu.borrows_from != nullptr);
}

}  // namespace

std::vector<std::vector<sched_info>> build_sched_infos(const func& f,
                                                       std::span<const cpu_model* const> cpus,
                                                       std::span<const port_model* const> pms) {
  std::vector<std::vector<sched_info>> out(cpus.size());
  for (std::vector<sched_info>& v : out) v.resize(f.insns.size());
  const target* t = f.binary ? f.binary->target.get() : nullptr;
  if (t == nullptr) return out;
  std::vector<ports_memo> ports(cpus.size());
  bool any_forms = false;
  for (size_t c = 0; c < cpus.size(); ++c) {
    ports[c].pm = c < pms.size() ? pms[c] : nullptr;
    any_forms |= cpus[c]->sti && has_forms(*cpus[c]);
  }
  // The shapes the decoding numbered, when it ran on this thread.
  const bool numbered =
      f.shape_thread == shape_thread_token() && f.shape_numbers.size() == f.insns.size();
  insn_form form;
  for (size_t k = 0; k < f.insns.size(); ++k) {
    const insn& x = f.insns[k];
    if (x.has(insn_flag::undecodable)) continue;
    const llvm::MCInst mi = x.inst.mcinst();
    const opcode_facts facts = facts_of(*t, mi);
    // The form's key and registers, the same on every CPU.
    if (any_forms) find_insn_form(*t, mi, form, numbered ? f.shape_numbers[k] : no_shape_number);
    for (size_t c = 0; c < cpus.size(); ++c) {
      const cpu_model& cpu = *cpus[c];
      if (!cpu.sti) continue;
      sched_info& s = out[c][k];
      if (cpu.has_sched_model) llvm_costs(cpu, *t, mi, facts, s);
      else if (facts.nop) one_uop_cost(s);
      if (has_forms(cpu)) measured_costs(cpu, *t, x, form, ports[c], s);
    }
  }
  return out;
}

std::vector<sched_info> build_sched_infos(const func& f, const cpu_model& cpu,
                                          const port_model* pm) {
  const cpu_model* cpus[] = {&cpu};
  const port_model* pms[] = {pm};
  return std::move(build_sched_infos(f, cpus, pms)[0]);
}

std::string sched_class_resources_text(const cpu_model& cpu, const sched_info& s) {
  const llvm::MCSchedClassDesc* d = class_desc_of(cpu, s.sched_class);
  if (d == nullptr) return "";
  std::string out;
  for (const llvm::MCWriteProcResEntry* e = cpu.sti->getWriteProcResBegin(d),
                                      * end = cpu.sti->getWriteProcResEnd(d);
       e != end; ++e) {
    if (!out.empty()) out += ' ';
    out += e->ProcResourceIdx < cpu.port_names.size()
               ? std::string_view(cpu.port_names[e->ProcResourceIdx])
               : std::string_view("?");
    if (e->ReleaseAtCycle >= 2) absl::StrAppend(&out, "x", e->ReleaseAtCycle);
  }
  return out;
}

}  // namespace qelt
