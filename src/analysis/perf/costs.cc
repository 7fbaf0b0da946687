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

// Whether LLVM's latency of a form measured without latencies stands for
// `x`: an instruction that writes registers and does not branch.
bool takes_llvm_latency(const insn& x) {
  return !x.defs.empty() && !x.has(insn_flag::branch | insn_flag::call | insn_flag::ret);
}

// The measured part of the record of `x`, and what of it reads `x`.
void apply_measured_part(const cpu_model& cpu, const target& t, const insn& x, bool found,
                         bool has_latencies, const sched_info& p, sched_info& s) {
  if (!found) return;
  s.valid = true;
  s.borrowed = p.borrowed;
  s.uops = p.uops;
  s.slots = p.slots;
  // A form measured without latencies (whole tables lack them) keeps
  // LLVM's latency, which the dependency graph uses for it as well.
  if (has_latencies) s.latency = p.latency;
  s.rthroughput = p.rthroughput;
  s.llvm_ports = p.llvm_ports;
  s.llvm_latency = !has_latencies && takes_llvm_latency(x);
  s.measured = p.measured;
  if (cpu.borrows_from && !own_latency(s.measured, s.borrowed) && is_data_dependent(t, x))
    least_divider_latency(s.measured, s);
}

void apply_measured_part(const cpu_model& cpu, const target& t, const insn& x,
                         const measured_part& p, sched_info& s) {
  apply_measured_part(cpu, t, x, p.found, p.has_latencies, p.s, s);
}

// What a thread keeps of the records it made for one list of CPU models:
// most instructions of a binary repeat a form met before, on the same
// registers, and take the same figures. Kept per shape number of the thread
// (an opcode's LLVM part) and per form with its registers (the record but
// what reads the instruction itself); nothing of it depends on the target,
// whose register model is LLVM's x86 one for every binary.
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
// units: the measured part's inputs. 24 bytes, so that the two keys of a set
// of the thread's table share a cache line (LLVM's x86 registers number
// well under 2^16).
struct form_instance {
  static constexpr size_t most_regs = 6;
  uint32_t shape = no_shape_number;
  int16_t base_unit = -1;
  int16_t index_unit = -1;
  std::array<uint16_t, most_regs> regs{};
  uint8_t count = 0;

  friend bool operator==(const form_instance&, const form_instance&) = default;

  uint64_t hash() const {
    constexpr uint64_t m = 0x9E3779B97F4A7C15ull;
    uint64_t v = (uint64_t(shape) << 32 | uint64_t(uint16_t(base_unit)) << 16 |
                  uint16_t(index_unit)) * m;
    v = (v ^ (v >> 29) ^ (uint64_t(regs[0]) << 48 | uint64_t(regs[1]) << 32 |
                          uint64_t(regs[2]) << 16 | regs[3])) * m;
    v = (v ^ (v >> 29) ^ (uint64_t(count) << 32 | uint64_t(regs[4]) << 16 | regs[5])) * m;
    return v ^ (v >> 32);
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

// One CPU's record of a form on its registers, as far as the form decides
// it: everything but whether the instruction takes LLVM's latency, which
// reads its written registers and its branching.
struct form_cpu_record {
  // `s` as measured_part has it, or the whole record.
  sched_info s;
  bool found = false;          // as measured_part has it
  bool has_latencies = false;  // as measured_part has it
  enum : uint8_t {
    // The CPU has no subtarget: the record stays empty.
    none,
    // `s` is the whole record with llvm_latency clear; llvm_latency is
    // `latency_from_llvm` for an instruction that takes LLVM's latency.
    whole,
    // `s` is the measured part alone: the LLVM part is the instruction's
    // own, its class resolved from its operands.
    measured_only,
  } kind = none;
  bool latency_from_llvm = false;
};

// The records of the forms with their registers that a thread met last, in
// a two-way set-associative table indexed by the key's hash: most
// instructions of a large binary find their form there, and a table that
// replaces one entry at a time (rather than starting again when full) keeps
// the forms in use. Half a megabyte of keys, and 40 bytes a slot and CPU of
// records, in every worker: twice the sets found a few more forms but held
// some 9 MB more over eight workers, which the two-build overview's peak
// memory felt.
struct form_instance_table {
  static constexpr size_t sets = size_t{1} << 13;
  struct alignas(64) set {
    std::array<form_instance, 2> keys;  // a way without a form has no shape number
    uint8_t older = 0;                  // the way to replace next
  };
  std::vector<set> keyed;
  std::vector<form_cpu_record> records;  // slot (set * 2 + way) * CPUs + CPU

  // The records of `key` (`n` of them, one per CPU) and whether they are
  // yet to be made.
  form_cpu_record* find(const form_instance& key, size_t n, bool& fresh) {
    if (keyed.empty()) {
      keyed.resize(sets);
      records.resize(2 * sets * n);
    }
    const size_t at = key.hash() & (sets - 1);
    set& st = keyed[at];
    fresh = false;
    size_t way = 0;
    if (st.keys[0] == key) {
      st.older = 1;
    } else if (st.keys[1] == key) {
      way = 1;
      st.older = 0;
    } else {
      way = st.older;
      st.older = uint8_t(1 - way);
      st.keys[way] = key;
      fresh = true;
    }
    return &records[(2 * at + way) * n];
  }
};

struct thread_costs {
  std::vector<cpu_tag> tags;
  std::vector<ports_memo> ports;  // per CPU
  std::vector<llvm_memo> llvm;    // shape number * CPUs + CPU
  form_instance_table instances;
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
    bool have_facts = false;
    opcode_facts facts;
    // The LLVM part of the record on CPU `c`, from the shape's memo where it
    // keeps one.
    auto llvm_part_on = [&](size_t c, sched_info& s) {
      const cpu_model& cpu = *cpus[c];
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
    };
    // The thread's records of the form on these registers.
    form_instance key;
    bool keyed = shaped && form.operand_regs.size() <= form_instance::most_regs;
    if (keyed) {
      key.shape = form.shape;
      key.base_unit = form.base_unit;
      key.index_unit = form.index_unit;
      key.count = uint8_t(form.operand_regs.size());
      for (size_t j = 0; j < form.operand_regs.size(); ++j) {
        keyed &= form.operand_regs[j] <= UINT16_MAX;
        key.regs[j] = uint16_t(form.operand_regs[j]);
      }
    }
    if (keyed) {
      bool fresh = false;
      form_cpu_record* records = tc->instances.find(key, n, fresh);
      if (fresh) {
        for (size_t c = 0; c < n; ++c) {
          const cpu_model& cpu = *cpus[c];
          form_cpu_record& r = records[c];
          r = {};
          if (!cpu.sti) continue;
          if (has_forms(cpu)) {
            const measured_part p = make_measured_part(cpu, *t, form, ports[c]);
            r.s = p.s;
            r.found = p.found;
            r.has_latencies = p.has_latencies;
          }
          if (lm[c].state == llvm_memo::unknown || lm[c].state == llvm_memo::kept) {
            sched_info whole_record;
            llvm_part_on(c, whole_record);
            if (lm[c].state == llvm_memo::kept) {
              apply_measured_part(cpu, *t, x, r.found, r.has_latencies, r.s, whole_record);
              // The divider's least latency is no LLVM latency.
              r.latency_from_llvm =
                  r.found && !r.has_latencies && !whole_record.throughput_latency;
              whole_record.llvm_latency = false;
              r.s = whole_record;
              r.kind = form_cpu_record::whole;
              continue;
            }
          }
          r.kind = form_cpu_record::measured_only;
        }
      }
      const bool llvm_latency = takes_llvm_latency(x);
      for (size_t c = 0; c < n; ++c) {
        const form_cpu_record& r = records[c];
        sched_info& s = out[c][k];
        if (r.kind == form_cpu_record::whole) {
          s = r.s;
          s.llvm_latency = r.latency_from_llvm && llvm_latency;
        } else if (r.kind == form_cpu_record::measured_only) {
          llvm_part_on(c, s);
          apply_measured_part(*cpus[c], *t, x, r.found, r.has_latencies, r.s, s);
        }
      }
      continue;
    }
    for (size_t c = 0; c < n; ++c) {
      const cpu_model& cpu = *cpus[c];
      if (!cpu.sti) continue;
      sched_info& s = out[c][k];
      llvm_part_on(c, s);
      if (has_forms(cpu))
        apply_measured_part(cpu, *t, x, make_measured_part(cpu, *t, form, ports[c]), s);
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
