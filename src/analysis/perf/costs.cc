#include "analysis/perf/costs.h"

#include <algorithm>
#include <array>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "analysis/perf/form_cache.h"
#include "analysis/perf/form_key.h"
#include "analysis/perf/form_lookup.h"
#include "analysis/perf/measured_numbers.h"
#include "binary/decode/insn_shape.h"
#include "binary/decode/insn_facts.h"
#include "binary/machine/bundle.h"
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

bool has_forms(const cpu_model& cpu) {
  return cpu.forms != nullptr || (cpu.borrowed_forms != nullptr && cpu.borrows_from != nullptr);
}

}  // namespace

namespace {

// The LLVM part of the record: LLVM's class costs, or one micro-operation for
// a no-op on a model without classes.
void llvm_part(const cpu_model& cpu, const target& t, const llvm::MCInst& mi,
               const opcode_facts& facts, sched_info& s) {
  if (cpu.has_sched_model) llvm_costs(cpu, t, mi, facts, s);
  else if (facts.nop) one_uop_cost(s);
}

// Whether the opcode's class on the CPU is resolved from the instruction's
// operands (a zero idiom, a three-operand LEA): its costs are then not the
// opcode's alone.
bool variant_class(const cpu_model& cpu, const target& t, unsigned opcode) {
  if (!cpu.has_sched_model || !t.mii || opcode >= t.mii->getNumOpcodes()) return false;
  const llvm::MCSchedClassDesc* d = class_desc_of(cpu, t.mii->get(opcode).getSchedClass());
  return d != nullptr && d->NumMicroOps == llvm::MCSchedClassDesc::VariantNumMicroOps;
}

// What measured_costs gives an instruction on one CPU apart from what reads
// the instruction itself (whether it writes registers or branches, whether
// it divides): the match and its figures, a function of the form alone.
struct measured_part {
  sched_info s;  // as measured_costs sets it on an empty record
  bool found = false;
  bool has_latencies = false;
};

measured_part make_measured_part(const cpu_model& cpu, const target& t, const insn_form& form,
                                 ports_memo& ports) {
  measured_part p;
  bool borrowed = false;
  const measured_form m = lookup_measured(cpu, t, form, &borrowed);
  const measurement* used = m.used();
  if (used == nullptr) return p;
  p.found = true;
  p.has_latencies = !m.record->latencies.empty();
  sched_info& s = p.s;
  s.valid = true;
  s.borrowed = borrowed;
  s.uops = round_to_i16(used->uops);
  s.slots = round_to_i16(used->slots);
  if (p.has_latencies) s.latency = measured_latency(m);
  s.rthroughput = std::isfinite(used->tp) ? used->tp : 0.0f;
  s.llvm_ports = ports.llvm_ports(*used, s.uops);
  s.measured = m;
  return p;
}

// The measured part of the record of `x`, and what of it reads `x`.
void apply_measured_part(const cpu_model& cpu, const target& t, const insn& x,
                         const measured_part& p, sched_info& s) {
  if (!p.found) return;
  s.valid = true;
  s.borrowed = p.s.borrowed;
  s.uops = p.s.uops;
  s.slots = p.s.slots;
  // A form measured without latencies (whole tables lack them) keeps
  // LLVM's latency, which the dependency graph uses for it as well.
  if (p.has_latencies) s.latency = p.s.latency;
  s.rthroughput = p.s.rthroughput;
  s.llvm_ports = p.s.llvm_ports;
  s.llvm_latency = !p.has_latencies && !x.defs.empty() &&
                   !x.has(insn_flag::branch | insn_flag::call | insn_flag::ret);
  s.measured = p.s.measured;
  if (cpu.borrows_from && !own_latency(s.measured, s.borrowed) && is_data_dependent(t, x))
    least_divider_latency(s.measured, s);
}

// What a thread keeps of the records it made for one list of CPU models:
// most instructions of a binary repeat a form met before, on the same
// registers, and take the same figures. Kept per shape number of the thread
// (an opcode's LLVM part) and per form with its registers (the measured
// part); nothing of it depends on the target, whose register model is
// LLVM's x86 one for every binary.
struct cpu_tag {
  uint64_t serial = 0;
  const llvm::MCSubtargetInfo* sti = nullptr;
  const form_table* forms = nullptr;
  const form_table* borrowed_forms = nullptr;
  const cpu_traits* borrows_from = nullptr;
  const cpu_traits* traits = nullptr;
  bool has_sched_model = false;
  const port_model* pm = nullptr;

  friend bool operator==(const cpu_tag&, const cpu_tag&) = default;
};

// A form with the registers of its key's entries and its memory operand's
// units: the measured part's inputs.
struct form_instance {
  static constexpr size_t most_regs = 6;
  uint32_t shape = 0;
  int16_t base_unit = -1;
  int16_t index_unit = -1;
  uint32_t count = 0;
  std::array<uint32_t, most_regs> regs{};

  friend bool operator==(const form_instance&, const form_instance&) = default;
  // Folded into one word by multiplies before absl mixes it: every
  // instruction of a function looks its form up, and absl hashes the
  // registers' array as bytes, several times what the fold costs.
  template <typename H>
  friend H AbslHashValue(H h, const form_instance& k) {
    constexpr uint64_t m = 0x9E3779B97F4A7C15ull;
    uint64_t v = (uint64_t(k.shape) << 32 | uint64_t(uint16_t(k.base_unit)) << 16 |
                  uint16_t(k.index_unit)) * m;
    v = (v ^ (v >> 29) ^ (uint64_t(k.count) << 32 | k.regs[0])) * m;
    v = (v ^ (v >> 29) ^ (uint64_t(k.regs[1]) << 32 | k.regs[2])) * m;
    v = (v ^ (v >> 29) ^ (uint64_t(k.regs[3]) << 32 | k.regs[4])) * m;
    v = (v ^ (v >> 29) ^ k.regs[5]) * m;
    return H::combine(std::move(h), v ^ (v >> 32));
  }
};

// The LLVM part of one shape on one CPU: the fields llvm_part sets, in 16
// bytes, since a thread meets some ten thousand shapes a CPU.
struct llvm_memo {
  enum : uint8_t { unknown, kept, variant } state = unknown;
  bool valid = false;
  bool placeholder = false;
  uint16_t sched_class = 0;
  uint16_t write_resource = 0;
  int16_t uops = 0;
  int16_t latency = 0;
  float rthroughput = 0;

  void keep(const sched_info& s) {
    valid = s.valid;
    placeholder = s.placeholder;
    sched_class = s.sched_class;
    write_resource = s.write_resource;
    uops = s.uops;
    latency = s.latency;
    rthroughput = s.rthroughput;
  }
  void give(sched_info& s) const {
    s.valid = valid;
    s.placeholder = placeholder;
    s.sched_class = sched_class;
    s.write_resource = write_resource;
    s.uops = uops;
    s.latency = latency;
    s.rthroughput = rthroughput;
  }
};

struct thread_costs {
  std::vector<cpu_tag> tags;
  std::vector<ports_memo> ports;                                // per CPU
  std::vector<llvm_memo> llvm;                                  // shape number * CPUs + CPU
  absl::flat_hash_map<form_instance, uint32_t> instance_index;  // into parts, per CPUs
  std::vector<measured_part> parts;                             // index * CPUs + CPU

  // Forms with their registers kept at most; past them the memo starts
  // again, so that a thread holds under a megabyte.
  static constexpr size_t most_instances = size_t{1} << 12;
};

// Whether a thread may keep the records of the CPU models: models made by
// make_cpu, whose measured tables are the embedded ones (another table may
// take a gone one's address).
bool memo_allowed(std::span<const cpu_model* const> cpus) {
  for (const cpu_model* c : cpus) {
    if (c->serial == 0) return false;
    if (c->forms != nullptr && !is_embedded_table(c->forms)) return false;
    if (c->borrowed_forms != nullptr && !is_embedded_table(c->borrowed_forms)) return false;
  }
  return true;
}

thread_costs& costs_of_thread(std::span<const cpu_model* const> cpus,
                              std::span<const port_model* const> pms) {
  thread_local thread_costs tc;
  std::vector<cpu_tag> tags;
  tags.reserve(cpus.size());
  for (size_t c = 0; c < cpus.size(); ++c) {
    const cpu_model& m = *cpus[c];
    tags.push_back({m.serial, m.sti.get(), m.forms, m.borrowed_forms, m.borrows_from, m.traits,
                    m.has_sched_model, c < pms.size() ? pms[c] : nullptr});
  }
  if (tags != tc.tags) {
    tc = {};
    tc.tags = std::move(tags);
    tc.ports.resize(cpus.size());
    for (size_t c = 0; c < cpus.size(); ++c) tc.ports[c].pm = tc.tags[c].pm;
  }
  return tc;
}

}  // namespace

std::vector<std::vector<sched_info>> build_sched_infos(const func& f,
                                                       std::span<const cpu_model* const> cpus,
                                                       std::span<const port_model* const> pms) {
  std::vector<std::vector<sched_info>> out(cpus.size());
  for (std::vector<sched_info>& v : out) v.resize(f.insns.size());
  const target* t = f.binary ? f.binary->target.get() : nullptr;
  if (t == nullptr) return out;
  const size_t n = cpus.size();
  std::vector<ports_memo> own_ports;
  thread_costs* tc = nullptr;
  if (memo_allowed(cpus)) {
    tc = &costs_of_thread(cpus, pms);
  } else {
    own_ports.resize(n);
    for (size_t c = 0; c < n; ++c) own_ports[c].pm = c < pms.size() ? pms[c] : nullptr;
  }
  const std::span<ports_memo> ports = tc ? std::span<ports_memo>(tc->ports) : own_ports;
  bool any_forms = false;
  for (size_t c = 0; c < n; ++c) any_forms |= cpus[c]->sti && has_forms(*cpus[c]);
  // The shapes the decoding numbered, when it ran on this thread.
  const bool numbered =
      f.shape_thread == shape_thread_token() && f.shape_numbers.size() == f.insns.size();
  insn_form form;
  for (size_t k = 0; k < f.insns.size(); ++k) {
    const insn& x = f.insns[k];
    if (x.has(insn_flag::undecodable)) continue;
    // The whole instruction is unpacked only when something reads more of
    // it than a numbered shape's template and the memos need.
    std::optional<llvm::MCInst> whole;
    auto mi = [&]() -> const llvm::MCInst& {
      if (!whole) whole.emplace(x.inst.mcinst());
      return *whole;
    };
    // The form's key and registers, the same on every CPU.
    const uint32_t number = numbered ? f.shape_numbers[k] : no_shape_number;
    if (any_forms && (number == no_shape_number ||
                      !find_numbered_insn_form(*t, x.inst, number, form)))
      find_insn_form(*t, mi(), form, number);
    const bool shaped = tc != nullptr && any_forms && form.shape != no_shape_number;
    // The thread's LLVM parts of the shape.
    llvm_memo* lm = nullptr;
    if (shaped) {
      if (tc->llvm.size() < (size_t(form.shape) + 1) * n)
        tc->llvm.resize((size_t(form.shape) + 1) * n);
      lm = &tc->llvm[size_t(form.shape) * n];
    }
    // The thread's measured parts of the form on these registers.
    measured_part* mp = nullptr;
    bool fresh = false;
    if (shaped && form.operand_regs.size() <= form_instance::most_regs) {
      form_instance key;
      key.shape = form.shape;
      key.base_unit = form.base_unit;
      key.index_unit = form.index_unit;
      key.count = uint32_t(form.operand_regs.size());
      std::copy(form.operand_regs.begin(), form.operand_regs.end(), key.regs.begin());
      if (tc->instance_index.size() >= thread_costs::most_instances) {
        tc->instance_index.clear();
        tc->parts.clear();
      }
      auto [at, added] = tc->instance_index.try_emplace(key, uint32_t(tc->parts.size() / n));
      if (added) tc->parts.resize(tc->parts.size() + n);
      fresh = added;
      mp = &tc->parts[size_t(at->second) * n];
    }
    bool have_facts = false;
    opcode_facts facts;
    for (size_t c = 0; c < n; ++c) {
      const cpu_model& cpu = *cpus[c];
      if (!cpu.sti) continue;
      sched_info& s = out[c][k];
      llvm_memo* l = lm ? &lm[c] : nullptr;
      if (l && l->state == llvm_memo::unknown) {
        l->state =
            variant_class(cpu, *t, x.inst.getOpcode()) ? llvm_memo::variant : llvm_memo::kept;
        if (l->state == llvm_memo::kept) {
          sched_info part;
          llvm_part(cpu, *t, mi(), facts_of(*t, mi()), part);
          l->keep(part);
        }
      }
      if (l && l->state == llvm_memo::kept) {
        l->give(s);
      } else {
        if (!have_facts) facts = facts_of(*t, mi());
        have_facts = true;
        llvm_part(cpu, *t, mi(), facts, s);
      }
      if (!has_forms(cpu)) continue;
      if (mp == nullptr) {
        apply_measured_part(cpu, *t, x, make_measured_part(cpu, *t, form, ports[c]), s);
        continue;
      }
      measured_part& p = mp[c];
      if (fresh) p = make_measured_part(cpu, *t, form, ports[c]);
      apply_measured_part(cpu, *t, x, p, s);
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
