/*
 * Answers small questions for code that reports performance findings: which tuning features a CPU
 * has, where an instruction lies, and which register an operand names. The tuning flags are read
 * from LLVM's feature table into a plain struct, so later tests need no lookup by name. The other
 * queries take a shared context and check operand, register and opcode indexes against their
 * tables, giving a neutral answer such as an empty name or zero width when one is out of range.
 */
#include "analysis/perf/finding_context.h"

#include <algorithm>

#include "llvm/ADT/StringRef.h"
#include "llvm/MC/MCSubtargetInfo.h"

namespace qelt {

namespace {

// Looks the feature up in the subtarget's own table: asking LLVM through
// checkFeatures would abort on a name this LLVM does not know.
bool subtarget_has(const llvm::MCSubtargetInfo& sti, std::string_view name) {
  for (const llvm::SubtargetFeatureKV& kv : sti.getAllProcessorFeatures())
    if (llvm::StringRef(kv.Key) == llvm::StringRef(name.data(), name.size()))
      return sti.getFeatureBits().test(kv.Value);
  // A name missing from the table reads the same as a feature that is switched off.
  return false;
}

}  // namespace

finding_tuning read_tuning(const cpu_model& cpu) {
  finding_tuning t;
  // Without a subtarget the flags keep their defaults.
  if (!cpu.sti) return t;
  const llvm::MCSubtargetInfo& s = *cpu.sti;
  t.false_deps_popcnt = subtarget_has(s, "false-deps-popcnt");
  t.false_deps_lzcnt_tzcnt = subtarget_has(s, "false-deps-lzcnt-tzcnt");
  t.false_deps_perm = subtarget_has(s, "false-deps-perm");
  t.false_deps_range = subtarget_has(s, "false-deps-range");
  t.false_deps_getmant = subtarget_has(s, "false-deps-getmant");
  t.false_deps_mullq = subtarget_has(s, "false-deps-mullq");
  t.false_deps_mulc = subtarget_has(s, "false-deps-mulc");
  t.fast_imm16 = subtarget_has(s, "fast-imm16");
  t.macrofusion = subtarget_has(s, "macrofusion");
  t.branchfusion = subtarget_has(s, "branchfusion");
  t.idivq_to_divl = subtarget_has(s, "idivq-to-divl");
  t.slow_3ops_lea = subtarget_has(s, "slow-3ops-lea");
  t.fast_gather = subtarget_has(s, "fast-gather");
  t.prefer_256_bit = subtarget_has(s, "prefer-256-bit");
  return t;
}

// The index i is not checked, so it must be valid for insns, whose address the finding takes.
void add_finding(cpu_result& out, const std::vector<insn>& insns, std::string_view id,
                 severity sev, uint32_t i, std::string message) {
  out.findings.push_back(finding{id, sev, insns[i].address, std::move(message)});
}

// The binary search needs the region's instruction indexes in ascending order.
bool in_region(const finding_ctx& c, uint32_t i) {
  return std::binary_search(c.ra.insns.begin(), c.ra.insns.end(), i);
}

// A loop with no instructions counts as inside.
bool loop_inside_region(const finding_ctx& c, const loop& l) {
  return std::all_of(l.insns.begin(), l.insns.end(),
                     [&](uint32_t i) { return in_region(c, i); });
}

std::string_view opcode_name(const finding_ctx& c, const insn& in) {
  if (!c.has_names) return {};
  const unsigned op = in.inst.getOpcode();
  if (op >= c.tgt.mii->getNumOpcodes()) return {};
  llvm::StringRef n = c.tgt.mii->getName(op);
  return {n.data(), n.size()};
}

bool starts_with_one_of(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  // An empty prefix is skipped because it would match every name.
  for (std::string_view p : prefixes)
    if (!p.empty() && name.starts_with(p)) return true;
  return false;
}

int16_t operand_unit(const finding_ctx& c, const insn& in, unsigned k) {
  // Immediates and other non-register operands take this exit too, as does an index past the last
  // operand.
  if (k >= in.inst.getNumOperands() || !in.inst.getOperand(k).isReg()) return no_unit;
  return c.regs.unit_of(in.inst.getOperand(k).getReg().id());
}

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
  // With alignment 16 and boundary 64, the final address is known only mod 16, so the caveat is
  // added; with alignment 64, offsets mod 64 survive linking and nothing is.
  if (align >= boundary) return {};
  return " [object file: final address mod " + std::to_string(boundary) +
         " unknown, section align " + std::to_string(align) + "]";
}

}  // namespace qelt
