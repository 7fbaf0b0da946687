#include "analysis/perf/form_lookup.h"

#include <array>

#include "analysis/perf/form_cache.h"
#include "analysis/perf/form_key.h"
#include "binary/machine/bundle.h"

namespace qelt {
namespace {

struct named_reg {
  int64_t id = 0;  // its unit; a register without one stands for itself
  bool read = false;
};

// What makes two registers the same register here: their unit, so that a
// sub-register and its full register (al and eax in movzx eax, al) are one.
int64_t register_id(const target& t, uint32_t r) {
  const opt_reg_unit u = t.regs.unit_of(r);
  return u >= 0 ? int64_t(u) : (int64_t{1} << 32) + r;
}

// Whether the record's explicit register operands name one register: the
// largest class group (lowest class on a tie) holds at least two entries
// that are all the same register, or at least two read entries that are.
bool sources_coincide(const target& t, const form_record& rec, llvm::ArrayRef<uint32_t> regs) {
  std::array<llvm::SmallVector<named_reg, 4>, reg_class_count> by_class;
  size_t explicit_no = 0;
  for (const form_operand& op : rec.operands) {
    if (op.implicit) continue;
    const size_t n = explicit_no++;
    if (op.kind != operand_kind::reg || n >= regs.size()) continue;
    const uint32_t r = regs[n];
    if (r == 0 || r >= t.regs.infos.size()) continue;
    const auto cls = static_cast<size_t>(t.regs.infos[r].cls);
    if (cls < by_class.size()) by_class[cls].push_back({register_id(t, r), op.read});
  }
  size_t best = 0;
  for (size_t c = 1; c < by_class.size(); ++c)
    if (by_class[c].size() > by_class[best].size()) best = c;
  const auto& list = by_class[best];

  auto all_same = [&](bool reads_only) {
    size_t count = 0;
    int64_t first = 0;
    for (const named_reg& e : list) {
      if (reads_only && !e.read) continue;
      if (count++ == 0) first = e.id;
      else if (e.id != first) return false;
    }
    return count >= 2;
  };
  return all_same(false) || all_same(true);
}

// The record that applies, given the key's plain record and its " same_reg"
// variant (null when the table lacks it).
const form_record* chosen_record(const target& t, const form_record& plain, const form_record* same,
                                 llvm::ArrayRef<uint32_t> regs, bool& same_reg) {
  same_reg = same != nullptr && sources_coincide(t, plain, regs);
  return same_reg ? same : &plain;
}

using unit_list = llvm::SmallVector<opt_reg_unit, 8>;

// The register unit of every operand of the record.
unit_list record_units(const target& t, const form_record& rec, llvm::ArrayRef<uint32_t> regs) {
  const opt_reg_unit flags_unit = [&]() -> opt_reg_unit {
    const reg_set& s = t.regs.class_units[static_cast<size_t>(reg_class::flags)];
    return s.empty() ? no_unit : opt_reg_unit(*s.begin());
  }();
  unit_list units;
  size_t next_entry = 0;
  for (const form_operand& op : rec.operands) {
    opt_reg_unit u = no_unit;
    if (op.kind == operand_kind::flags) {
      u = flags_unit;
    } else if (op.implicit) {
      u = op.fixed_unit;
    } else if (next_entry < regs.size()) {
      const uint32_t r = regs[next_entry++];
      u = r == 0 ? no_unit : t.regs.unit_of(r);
    }
    units.push_back(u);
  }
  return units;
}

}  // namespace

measured_form match_of_record(const target& t, const form_record& plain,
                              const form_record* same_reg, llvm::ArrayRef<uint32_t> operand_regs,
                              int16_t base_unit, int16_t index_unit) {
  bool same = false;
  const form_record* rec = chosen_record(t, plain, same_reg, operand_regs, same);
  measured_form m;
  m.record = rec;
  m.set_same_reg(same);
  const unit_list units = record_units(t, *rec, operand_regs);
  // The shipped tables have at most seven operands a form; an operand past
  // those would have no unit here.
  for (size_t k = 0; k < units.size() && k < measured_form::max_operands; ++k)
    m.set_unit(unsigned(k), units[k]);
  m.set_unit(measured_form::base_slot, base_unit);
  m.set_unit(measured_form::index_slot, index_unit);
  return m;
}

namespace {

// The match of a form whose records a table gave.
measured_form match_in(const target& t, const form_records& r, const insn_form& f) {
  return r.plain ? match_of_record(t, *r.plain, r.same_reg, f.operand_regs, f.base_unit,
                                   f.index_unit)
                 : measured_form{};
}

}  // namespace

measured_form lookup_measured(const cpu_model& cpu, const target& t, const insn_form& f,
                              bool* borrowed) {
  if (borrowed) *borrowed = false;
  if (cpu.forms != nullptr)
    if (measured_form m = match_in(t, records_in(*cpu.forms, f), f)) return m;
  if (cpu.borrowed_forms == nullptr || cpu.borrows_from == nullptr || cpu.traits == nullptr)
    return {};
  measured_form m = match_in(t, records_in(*cpu.borrowed_forms, f), f);
  // A 512-bit form measured on half-width units tells nothing of full-width
  // ones, nor the other way round.
  if (!m || (f.wide && cpu.borrows_from->zmm_double_pumped != cpu.traits->zmm_double_pumped))
    return {};
  if (borrowed) *borrowed = true;
  return m;
}

measured_form lookup_measured(const cpu_model& cpu, const target& t, const llvm::MCInst& inst,
                              uint32_t shape_number, bool* borrowed) {
  if (borrowed) *borrowed = false;
  if (cpu.forms == nullptr && (cpu.borrowed_forms == nullptr || cpu.borrows_from == nullptr))
    return {};
  insn_form f;
  find_insn_form(t, inst, f, shape_number);
  return lookup_measured(cpu, t, f, borrowed);
}

void match_edges(const measured_form& f, llvm::SmallVectorImpl<latency_edge>& edges,
                 reg_set& dep_breaking) {
  edges.clear();
  reg_set breaking;
  if (!f.record) {
    dep_breaking = breaking;
    return;
  }
  // Read into locals: the stores into `edges` could otherwise alias them.
  const form_record& rec = *f.record;
  const uint64_t word = f.units;
  const bool same = f.same_reg();
  const form_operand* const operands = rec.operands.data();
  const size_t operand_count = rec.operands.size();
  const llvm::ArrayRef<form_latency> latencies = rec.latencies;
  // An operand past the word's seven has no unit.
  auto unit = [word](unsigned slot) -> opt_reg_unit {
    const unsigned u = unsigned(word >> (7 * slot)) & 127u;
    return u == 127u ? no_unit : opt_reg_unit(u);
  };
  auto operand_unit = [&](uint8_t k) {
    return k < measured_form::max_operands ? unit(k) : no_unit;
  };

  if (same) {
    reg_set zero, nonzero;
    for (const form_latency& l : latencies) {
      if (l.kind != latency_kind::reg_value || l.src >= operand_count) continue;
      const opt_reg_unit u = operand_unit(l.src);
      if (u < 0) continue;
      (l.cycles == 0 ? zero : nonzero).set(unsigned(u));
    }
    breaking = zero - nonzero;
  }

  const opt_reg_unit base_unit = unit(measured_form::base_slot);
  const opt_reg_unit index_unit = unit(measured_form::index_slot);
  for (const form_latency& l : latencies) {
    if (l.src >= operand_count || l.dst >= operand_count) continue;
    const form_operand& s = operands[l.src];
    opt_reg_unit in = no_unit;
    switch (l.kind) {
      case latency_kind::reg_value: in = operand_unit(l.src); break;
      case latency_kind::mem_value: in = no_unit; break;
      case latency_kind::addr_base: in = s.implicit ? s.fixed_unit : base_unit; break;
      case latency_kind::addr_index: in = s.implicit ? no_unit : index_unit; break;
    }
    if (in < 0 && l.kind != latency_kind::mem_value) continue;
    if (same && l.kind == latency_kind::reg_value && breaking.test_opt(in)) continue;
    opt_reg_unit out = no_unit;
    if (operands[l.dst].kind != operand_kind::mem) {
      out = operand_unit(l.dst);
      if (out < 0) continue;
    }
    edges.push_back({l.cycles, in, out, l.kind});
  }
  dep_breaking = breaking;
}

form_match expand_match(const measured_form& m) {
  form_match out;
  if (!m.record) return out;
  out.record = m.record;
  out.used = m.used();
  match_edges(m, out.edges, out.dep_breaking);
  return out;
}

}  // namespace qelt
