#include "analysis/noreturn_calls.h"

#include <memory>

#include "binary/dwarf/dwarf.h"
#include "binary/object/binary.h"
#include "binary/object/plt.h"
#include "binary/object/function_names.h"

namespace qelt {

namespace {

// The direct call's target never returns, as the DWARF says.
bool dwarf_noreturn_target(const binary& bin, const dwarf_noreturn_callees& dw, uint32_t section,
                           uint64_t target) {
  if (const plt_entry* stub = plt_entry_at(bin.plt_entries, target)) {
    if (dw.names.contains(stub->name)) return true;
    const symbol* s = function_by_name(bin, stub->name);
    return s != nullptr && dw.at(s->section, s->address);
  }
  return dw.at(section, target);
}

}  // namespace

void mark_dwarf_noreturn_calls(func& f) {
  if (f.binary == nullptr) return;
  bool any_call = false;
  for (const insn& in : f.insns)
    any_call = any_call || (in.has(insn_flag::call) && in.branch_target.has_value());
  if (!any_call) return;
  const std::shared_ptr<const dwarf_noreturn_callees> dw = noreturn_callees(*f.binary);
  if (!dw || (dw->starts.empty() && dw->names.empty())) return;
  const binary& bin = *f.binary;
  for (insn& in : f.insns) {
    if (!in.has(insn_flag::call) || in.has(insn_flag::noreturn | insn_flag::indirect) ||
        !in.branch_target)
      continue;
    // In an object file the relocation names the callee; the field's
    // address is no target.
    const bool never = bin.relocatable
                           ? !in.ref().empty() && dw->names.contains(std::string(in.ref()))
                           : dwarf_noreturn_target(bin, *dw, f.section, *in.branch_target);
    if (never) in.flags |= insn_flag::noreturn;
  }
}

}  // namespace qelt
