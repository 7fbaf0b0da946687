#include "support/form_checks.h"

#include <string>

#include "analysis/perf/form_cache.h"
#include "analysis/perf/form_lookup.h"
#include "binary/machine/bundle.h"

namespace qelt {

std::optional<form_match> lookup_form(const cpu_model& cpu, const target& t,
                                      const llvm::MCInst& inst) {
  const measured_form m = lookup_measured(cpu, t, inst);
  if (!m) return std::nullopt;
  return expand_match(m);
}

std::optional<form_match> lookup_form_by_key(const cpu_model& cpu, const target& t,
                                             const llvm::MCInst& inst) {
  if (cpu.forms == nullptr) return std::nullopt;
  const form_table& table = *cpu.forms;
  const form_key f = form_name(t, inst);
  const form_record* plain = find_form(table, f.key);
  if (plain == nullptr) return std::nullopt;
  return expand_match(match_of_record(t, *plain, find_form(table, f.key + " same_reg"),
                                      f.operand_regs, f.base_unit, f.index_unit));
}

bool cached_form_key(const target& t, const llvm::MCInst& inst, form_key& out) {
  // A table of no forms: only the key and registers are wanted, and a table
  // other than the embedded one keeps nothing in the cache.
  static const form_table none;
  cached_form c;
  if (!find_cached_form(t, none, inst, c)) return false;
  out.key = std::string(c.key);
  out.operand_regs = c.operand_regs;
  out.base_unit = c.base_unit;
  out.index_unit = c.index_unit;
  return true;
}

}  // namespace qelt
