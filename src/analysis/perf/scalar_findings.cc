#include "analysis/perf/scalar_findings.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/perf/estimate.h"
#include "analysis/perf/func_walks.h"
#include "core/fmt.h"

namespace qelt {

namespace {

// Instruction j is a conditional jump that fuses with instruction j - 1.
bool fuses_with_previous(const finding_ctx& c, uint32_t j) { return macro_fuses(c.f, c.cpu, j); }

// The part of an opcode name after its first "16" names a form that carries a
// 16-bit immediate.
bool imm16_form(std::string_view name, bool mov_exempt) {
  if (name.size() < 2) return false;
  const size_t p = name.find("16");
  if (p == std::string_view::npos) return false;
  if (name.size() >= 7 && mov_exempt && name.starts_with("MOV16ri")) return false;
  std::string_view s = name.substr(p + 2);
  if (s.size() >= 4 && (s.ends_with("_alt") || s.ends_with("_REV"))) s.remove_suffix(4);
  return s == "ri" || s == "mi" || s == "i16" || s == "rri" || s == "rmi";
}

}  // namespace

void find_microcoded(finding_ctx& c) {
  for (uint32_t i : c.ra.insns) {
    const insn& in = c.at(i);
    if (i >= c.out.sched.size() || !c.out.sched[i].valid || !in_loop(in)) continue;
    const sched_info& s = c.out.sched[i];
    const int u = s.slots != 0 ? s.slots : s.uops;
    if (u <= 0 || uint32_t(u) <= c.traits.microcode_uops) continue;
    add_finding(c, "microcoded", severity::warn, i,
                format("{}: {} uops on {} (microcode-sequenced) inside a loop", in.mnemonic(), u,
                       c.cpu.name));
  }
}

void find_jcc_erratum(finding_ctx& c) {
  if (!c.traits.jcc_erratum) return;
  const std::string caveat = alignment_caveat(c, 32);
  for (uint32_t i : c.ra.insns) {
    const insn& in = c.at(i);
    if (!in.has(insn_flag::branch | insn_flag::call | insn_flag::ret) || in.length == 0) continue;
    const bool fused = i > 0 && in.has(insn_flag::cond) && c.at(i - 1).has(insn_flag::fusible);
    const uint64_t start = fused ? c.at(i - 1).address : in.address;
    const uint64_t end = in.address + in.length;
    const bool crosses = ((end - 1) ^ start) >= 32;
    const bool ends_on = end % 32 == 0;
    if (!crosses && !ends_on) continue;
    const std::string subject =
        fused ? std::string("macro-fused cmp+jcc") : std::string(in.mnemonic());
    const severity sev =
        !caveat.empty() ? severity::info : in_loop(in) ? severity::warn : severity::info;
    add_finding(c, "jcc-erratum", sev, i,
                subject + " " + (crosses ? "crosses" : "ends on") +
                    " a 32-byte boundary: with the SKX102 microcode it is never cached in the uop "
                    "cache (legacy decode, typically 0-3%, outliers ~10%); fix: "
                    "-Wa,-mbranches-within-32B-boundaries" +
                    caveat);
  }
}

void find_lcp_stalls(finding_ctx& c) {
  if (c.traits.vendor != cpu_vendor::intel || has_feature(c.cpu, tuning_feature::fast_imm16) || !c.has_names) return;
  for (uint32_t i : c.ra.insns) {
    const insn& in = c.at(i);
    if (!imm16_form(opcode_name(c, in), c.traits.lcp_mov_exempt)) continue;
    add_finding(c, "lcp-stall", in_loop(in) ? severity::warn : severity::info, i,
                std::string(in.mnemonic()) +
                    ": length-changing prefix (66h + imm16) costs ~3 cycles in pre-decode whenever "
                    "the legacy decoders handle it (uop-cache/LSD hits are free); use a 32-bit op "
                    "or an imm8 form");
  }
}

void find_div64_and_slow_lea(finding_ctx& c) {
  const bool div = has_feature(c.cpu, tuning_feature::idivq_to_divl) && c.has_names;
  const bool lea = has_feature(c.cpu, tuning_feature::slow_3ops_lea);
  if (!div && !lea) return;
  for (uint32_t i : c.ra.insns) {
    const insn& in = c.at(i);
    if (!in_loop(in)) continue;
    if (div && starts_with_any(opcode_name(c, in), {"DIV64", "IDIV64"}))
      add_finding(c, "div64", severity::info, i,
                  format("{}: 64-bit division is slow on {} (LLVM: idivq-to-divl); 32-bit divide "
                         "if operands fit",
                         in.mnemonic(), c.cpu.name));
    if (lea && in.has(insn_flag::lea) && in.has_memory && valid_unit(in.base) &&
        valid_unit(in.index) && in.displacement != 0)
      add_finding(c, "slow-lea", severity::info, i,
                  format("3-component LEA has 3-cycle latency on {} (LLVM: slow-3ops-lea)",
                         c.cpu.name));
  }
}

void find_store_forwarding(finding_ctx& c) {
  const std::vector<forward_miss>& misses = c.walks->forward_misses;
  for (size_t j : hits_in(std::span<const forward_miss>(misses), std::span<const uint32_t>(c.ra.insns),
                          [](const forward_miss& m) { return m.load; })) {
    const insn& in = c.at(misses[j].load);
    add_finding(c, "store-forward", in_loop(in) ? severity::warn : severity::info, misses[j].load,
                format("{}-byte load [{}{:+}] is not contained in the store at {:#x} it "
                       "overlaps: store-to-load forwarding fails (~11-20 cycles)",
                       in.access_size, unit_name(c, in.base), in.displacement,
                       c.at(misses[j].store).address));
  }
}

void find_unfused_loop_jumps(finding_ctx& c) {
  if (!has_feature(c.cpu, tuning_feature::macrofusion) && !has_feature(c.cpu, tuning_feature::branchfusion)) return;
  for (const loop& l : c.f.loops) {
    if (l.head >= c.f.blocks.size()) continue;
    const uint32_t head_first = c.f.blocks[l.head].first;
    if (head_first >= c.f.insns.size()) continue;
    const uint64_t head_addr = c.at(head_first).address;
    for (uint32_t j : l.insns) {
      const insn& in = c.at(j);
      if (!in.has(insn_flag::cond) || in.branch_target != head_addr || !in_region(c, j) ||
          j == 0 || fuses_with_previous(c, j))
        continue;
      add_finding(c, "macro-fusion", severity::info, j,
                  "loop-closing " + std::string(in.mnemonic()) + " follows " +
                      std::string(c.at(j - 1).mnemonic()) +
                      ": no macro-fusion with a flag producer (one extra uop per iteration)");
    }
  }
}

}  // namespace qelt
