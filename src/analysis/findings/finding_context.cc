/*
 * Narrows a region to the instructions worth reporting on, answers the checks' questions about
 * opcodes, operands and registers, and appends their findings. The list from finding_insns becomes
 * the context's `insns`, which insns_in_loops walks and in_region searches, so its order matters.
 * The operand and unit lookups answer bad indices with a neutral value, so a check can pass
 * operand_unit's result straight to unit_name or unit_class.
 */
#include "analysis/findings/finding_context.h"

#include <algorithm>

#include "analysis/region_summary.h"
#include "llvm/ADT/StringRef.h"

namespace qelt {

void add_finding(cpu_result& out, const std::vector<insn>& insns, std::string_view id,
                 severity sev, uint32_t i, std::string message) {
  out.findings.push_back(finding{id, sev, insns[i].address, std::move(message)});
}

// With nothing left out the span views `region` itself and `keep` stays untouched, so both vectors
// must outlive the span.
std::span<const uint32_t> finding_insns(const func& f, const std::vector<uint32_t>& region,
                                        std::vector<uint32_t>& keep) {
  auto left_out = [&](uint32_t i) {
    // An index past the function's end is kept, not dropped; the bounds test only prevents the
    // read.
    return i < f.insns.size() && f.insns[i].has(insn_flag::unreached | insn_flag::trap);
  };
  if (std::none_of(region.begin(), region.end(), left_out)) return region;
  keep.clear();
  keep.reserve(region.size());
  for (uint32_t i : region)
    if (!left_out(i)) keep.push_back(i);
  return keep;
}

std::span<const uint32_t> insns_in_loops(finding_ctx& c, std::vector<uint32_t>& own) {
  return region_fact(
      c, own, [](region_facts& r) -> auto& { return r.in_loops; },
      [&] {
        std::vector<uint32_t> out;
        for (uint32_t i : c.insns)
          if (in_loop(c.at(i))) out.push_back(i);
        return out;
      });
}

bool in_region(const finding_ctx& c, uint32_t i) {
  // Binary search relies on `insns` being ascending.
  return std::binary_search(c.insns.begin(), c.insns.end(), i);
}

bool loop_inside_region(const finding_ctx& c, const loop& l) {
  return insns_within(l.insns, c.insns);
}

std::string_view opcode_name(const finding_ctx& c, const insn& in) {
  // Must come first: `has_names` is what vouches for `mii` being non-null below.
  if (!c.has_names) return {};
  const unsigned op = in.inst.getOpcode();
  if (op < c.tgt.opcode_names.size()) return c.tgt.opcode_names[op];
  if (op >= c.tgt.mii->getNumOpcodes()) return {};
  llvm::StringRef n = c.tgt.mii->getName(op);
  return {n.data(), n.size()};
}

int16_t operand_unit(const finding_ctx& c, const insn& in, unsigned k) {
  if (k >= in.inst.getNumOperands() || !in.inst.getOperand(k).isReg()) return no_unit;
  return c.regs.unit_of(in.inst.getOperand(k).getReg().id());
}

// The width is in bytes: written_bits multiplies it by 8.
unsigned operand_width(const finding_ctx& c, const insn& in, unsigned k) {
  if (k >= in.inst.getNumOperands() || !in.inst.getOperand(k).isReg()) return 0;
  const unsigned r = in.inst.getOperand(k).getReg().id();
  return r < c.regs.infos.size() ? c.regs.infos[r].width : 0;
}

std::string_view unit_name(const finding_ctx& c, int u) {
  if (u < 0 || size_t(u) >= c.regs.unit_names.size()) return "?";
  return c.regs.unit_names[size_t(u)];
}

reg_class unit_class(const finding_ctx& c, int u) {
  if (u < 0 || size_t(u) >= c.regs.unit_classes.size()) return reg_class::none;
  return c.regs.unit_classes[size_t(u)];
}

std::string alignment_caveat(const finding_ctx& c, uint64_t boundary) {
  const binary* bin = c.f.binary;
  if (!bin || !bin->relocatable || c.f.section >= bin->sections.size()) return {};
  const uint64_t align = bin->sections[c.f.section].alignment;
  // With boundary 64, a section aligned to 16 may start at 0, 16, 32 or 48 mod 64, so the caveat
  // is given; one aligned to 64 keeps its offsets.
  if (align >= boundary) return {};
  return " [object file: final address mod " + std::to_string(boundary) +
         " unknown, section align " + std::to_string(align) + "]";
}

}  // namespace qelt
