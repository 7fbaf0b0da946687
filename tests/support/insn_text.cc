/*
 * Renders the facts of a decoded instruction as text through small functions whose results
 * describe() joins into one line. Unit numbers become names through the register table of the
 * binary's target, so an instruction must be printed with a binary of its own target. Absent units
 * and operands print as a dash, and an empty set leaves its brackets empty.
 */
#include "support/insn_text.h"

#include "binary/decode/decode.h"
#include "binary/machine/target.h"
#include "core/fmt.h"

namespace qelt::test {

std::string flag_text(uint32_t flags) {
  // A bit found in neither table prints nothing, so a new flag has to be in one of them to show
  // up.
  static constexpr insn_flag_name unnamed[] = {
      {insn_flag::cross_class, "cross_class"}, {insn_flag::fusible, "fusible"},
      {insn_flag::push_pop, "push_pop"},       {insn_flag::nop, "nop"},
      {insn_flag::opaque, "opaque"},           {insn_flag::early_clobber, "early_clobber"}};
  std::string out;
  auto add = [&](const insn_flag_name& f) {
    if (!(flags & f.bit)) return;
    if (!out.empty()) out += ' ';
    out += f.name;
  };
  for (const auto& f : insn_flag_names) add(f);
  for (const auto& f : unnamed) add(f);
  return out;
}

std::string unit_text(const binary& bin, int unit) {
  // Zero is a unit like the others; only a negative number means none.
  return unit < 0 ? "-" : std::string(bin.target->regs.unit_name(unit));
}

std::string units_text(const binary& bin, const reg_set& s) {
  std::string out;
  for (unsigned u : s) {
    if (!out.empty()) out += ' ';
    out += bin.target->regs.unit_name(u);
  }
  return out;
}

std::string mem_text(const binary& bin, const insn& i) {
  if (!i.has_memory) return "-";
  std::string out = format("base={} index={} scale={} disp={} size={}", unit_text(bin, i.base),
                           unit_text(bin, i.index), unsigned(i.scale), i.displacement,
                           unsigned(i.access_size));
  if (i.rip_relative) out += " rip";
  if (i.segment_override) out += " seg";
  return out;
}

std::string describe(const binary& bin, const insn& i) {
  // The branch target is tested for presence, not for value, so a branch to address 0 still prints
  // its address.
  return format("{:#x} len={} [{}] mn=[{}] ref=[{}] flags=[{}] uses=[{}] defs=[{}] mem=[{}] "
                "copy={} merge={} vw={} low={} target={}",
                i.address, unsigned(i.length), i.text(), i.mnemonic(), i.ref(), flag_text(i.flags),
                units_text(bin, i.uses), units_text(bin, i.defs), mem_text(bin, i),
                unit_text(bin, i.copy_source), unit_text(bin, i.merge_dest),
                unsigned(i.vector_width), lowering_class_name(i.lowering),
                i.branch_target ? format("{:#x}", *i.branch_target) : std::string("-"));
}

}  // namespace qelt::test
