#include "analysis/perf/scalar_findings.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"

#include "analysis/perf/estimate.h"
#include "binary/insn_name.h"
#include "core/fmt.h"

namespace qelt {

namespace {

// The latency from which a three-component LEA is slower than an LEA and an
// ADD, each of one cycle.
constexpr int slow_lea_latency = 3;

// Instruction j is a conditional jump that fuses with instruction j - 1.
bool fuses_with_previous(const finding_ctx& c, uint32_t j) { return macro_fuses(c.f, c.cpu, j); }

// The part of an opcode name after its first "16" names a form that carries a
// 16-bit immediate. Shifts and rotates by an immediate (ROL16ri, SHR16mi)
// and IN16ri take an 8-bit one in the same forms: with it the operand-size
// prefix changes no instruction length.
bool imm16_form(std::string_view name, bool mov_exempt) {
  if (name.size() < 2) return false;
  const size_t p = name.find("16");
  if (p == std::string_view::npos) return false;
  if (name.size() >= 7 && mov_exempt && name.starts_with("MOV16ri")) return false;
  const std::string_view stem = name.substr(0, p);
  for (std::string_view imm8 : {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAR", "IN"})
    if (stem == imm8) return false;
  std::string_view s = name.substr(p + 2);
  if (s.size() >= 4 && (s.ends_with("_alt") || s.ends_with("_REV"))) s.remove_suffix(4);
  return s == "ri" || s == "mi" || s == "i16" || s == "rri" || s == "rmi";
}

// AMD's cores sequence from microcode what decodes into more macro-ops than
// the threshold, and a macro-op carries up to one execution op and one memory
// op, which their costs count apart.
bool counts_macro_ops(const cpu_traits& t) { return t.vendor == cpu_vendor::amd; }

// The fewest macro-ops that `uops` ops of the instruction can make: each
// needs one for its execution op, a load or store op may share one. A call
// stores its return address and a return loads it, which the instruction
// descriptions leave unsaid.
int fewest_macro_ops(const insn& in, int uops) {
  const bool loads = in.has(insn_flag::load | insn_flag::ret);
  const bool stores = in.has(insn_flag::store | insn_flag::call);
  const int memory_ops = (loads ? 1 : 0) + (stores ? 1 : 0);
  return std::max((uops + 1) / 2, uops - memory_ops);
}

// LLVM's models cost a few one-op forms by a catch-all entry (a hundred
// micro-operations on some): the no-ops and the CET landing pads. Such a cost
// says nothing about microcode.
bool placeholder_cost(const finding_ctx& c, const insn& in, const sched_info& s) {
  if (s.measured) return false;
  return in.has(insn_flag::nop) || opcode_name(c, in).starts_with("ENDBR");
}

// The 64-bit division at `i` lies behind clang's bypass: a block before it
// ORs the two operands, shifts the result right by 32 and jumps on zero (or
// rcx, rsi; shr rcx, 0x20; je), and its other way leads to a 32-bit DIV or
// IDIV. The slow divide then runs only for operands that need 64 bits.
bool bypassed_division(const finding_ctx& c, uint32_t i) {
  const insn& div = c.at(i);
  if (div.block >= c.f.blocks.size()) return false;
  for (uint32_t p : c.f.blocks[div.block].preds) {
    const block& pb = c.f.blocks[p];
    if (pb.last < pb.first + 2 || pb.succs.size() != 2) continue;
    const insn& jump = c.at(pb.last);
    const insn& shift = c.at(pb.last - 1);
    const std::string_view jm = jump.mnemonic();
    if (!jump.has(insn_flag::cond) || (jm != "je" && jm != "jne")) continue;
    if (opcode_name(c, shift) != "SHR64ri" || shift.inst.getNumOperands() < 3 ||
        !shift.inst.getOperand(2).isImm() || shift.inst.getOperand(2).getImm() != 32)
      continue;
    const int r = operand_unit(c, shift, 0);
    if (!valid_unit(r)) continue;
    bool ored = false;
    for (uint32_t k = pb.last - 1; k-- > pb.first;) {
      if (!c.at(k).defs.test_opt(r)) continue;
      ored = opcode_name(c, c.at(k)).starts_with("OR64rr");
      break;
    }
    if (!ored) continue;
    const block& other = c.f.blocks[pb.succs[0] == div.block ? pb.succs[1] : pb.succs[0]];
    for (uint32_t k = other.first; k <= other.last && k < c.f.insns.size(); ++k)
      if (starts_with_any(opcode_name(c, c.at(k)), {"DIV32", "IDIV32"})) return true;
  }
  return false;
}

}  // namespace

void find_microcoded(finding_ctx& c) {
  const bool macro_ops = counts_macro_ops(c.traits);
  for (uint32_t i : c.ra.insns) {
    const insn& in = c.at(i);
    if (i >= c.out.sched.size() || !c.out.sched[i].valid || !in_loop(in)) continue;
    const sched_info& s = c.out.sched[i];
    if (placeholder_cost(c, in, s)) continue;
    const int u = s.slots != 0 ? s.slots : s.uops;
    const int n = macro_ops ? fewest_macro_ops(in, u) : u;
    if (n <= 0 || uint32_t(n) <= c.traits.microcode_uops) continue;
    add_finding(c, "microcoded", severity::warn, i,
                macro_ops ? format("{}: {} uops, at least {} macro-ops on {} (microcode-sequenced) "
                                   "inside a loop",
                                   insn_name(in), u, n, c.cpu.name)
                          : format("{}: {} uops on {} (microcode-sequenced) inside a loop",
                                   insn_name(in), u, c.cpu.name));
  }
}

void find_jcc_erratum(finding_ctx& c) {
  if (!c.traits.jcc_erratum) return;
  const std::string caveat = alignment_caveat(c, 32);
  for (uint32_t i : c.ra.insns) {
    const insn& in = c.at(i);
    if (!in.has(insn_flag::branch | insn_flag::call | insn_flag::ret) || in.length == 0) continue;
    const bool fused = fuses_with_previous(c, i);
    const uint64_t start = fused ? c.at(i - 1).address : in.address;
    const uint64_t end = in.address + in.length;
    const bool crosses = ((end - 1) ^ start) >= 32;
    const bool ends_on = end % 32 == 0;
    if (!crosses && !ends_on) continue;
    const std::string subject =
        fused ? std::string("macro-fused cmp+jcc") : insn_name(in);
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
                insn_name(in) +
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
    // A division the compiler already bypasses for operands that fit in 32
    // bits has taken the advice.
    if (div && starts_with_any(opcode_name(c, in), {"DIV64", "IDIV64"}) &&
        !bypassed_division(c, i))
      add_finding(c, "div64", severity::info, i,
                  format("{}: 64-bit division is slow on {} (LLVM: idivq-to-divl); 32-bit divide "
                         "if operands fit",
                         insn_name(in), c.cpu.name));
    // Slow as the CPU's costs have it: where they give the three-component
    // form no more latency than the two instructions it would split into,
    // splitting gains nothing.
    if (lea && in.has(insn_flag::lea) && in.has_memory && valid_unit(in.base) &&
        valid_unit(in.index) && in.displacement != 0 && i < c.out.sched.size() &&
        c.out.sched[i].valid && c.out.sched[i].latency >= slow_lea_latency)
      add_finding(c, "slow-lea", severity::info, i,
                  format("3-component LEA has {}-cycle latency on {} (LLVM: slow-3ops-lea)",
                         c.out.sched[i].latency, c.cpu.name));
  }
}

namespace {

// The stores of a function that later loads of their block may overlap, found
// through 8-byte slots of the memory behind each base register: each slot
// keeps, per byte, the newest store that wrote it. A store is out of play
// once its block ends, a call passes, or its base register is written; those
// are thresholds on the storing instruction's index, so nothing is ever
// removed and every access costs at most nine slot lookups, however many
// stores came before it.
class store_slots {
 public:
  // The newest store in play that overlaps [lo, hi) behind `base`; null when
  // there is none.
  const store_record* newest_overlapping(int16_t base, int64_t lo, int64_t hi) const {
    const store_record* best = nullptr;
    for_bytes(lo, hi, [&](int64_t slot, unsigned first, unsigned last) {
      auto it = slots_.find({base, slot});
      if (it == slots_.end()) return;
      for (unsigned b = first; b < last; ++b) {
        const int32_t k = it->second[b];
        if (k < 0 || !in_play(stores_[size_t(k)])) continue;
        if (!best || stores_[size_t(k)].insn > best->insn) best = &stores_[size_t(k)];
      }
    });
    return best;
  }

  void add(const store_record& st) {
    const int32_t k = int32_t(stores_.size());
    stores_.push_back(st);
    for_bytes(st.lo, st.hi, [&](int64_t slot, unsigned first, unsigned last) {
      auto [it, fresh] = slots_.try_emplace({st.base, slot});
      if (fresh) it->second.fill(-1);
      for (unsigned b = first; b < last; ++b) it->second[b] = k;
    });
  }

  // Every store before instruction k is out of play (a new block, a call).
  void drop_all_before(uint32_t k) { all_from_ = k; }
  // Every store before instruction k based on `unit` is out of play.
  void drop_based_before(unsigned unit, uint32_t k) {
    if (unit < base_from_.size()) base_from_[unit] = k;
  }

 private:
  bool in_play(const store_record& st) const {
    return st.insn >= all_from_ && st.insn >= base_from_[size_t(st.base)];
  }
  // Calls visit(slot, first byte, end byte) for each slot [lo, hi) touches.
  template <class F>
  static void for_bytes(int64_t lo, int64_t hi, const F& visit) {
    for (int64_t slot = lo >> 3; slot <= (hi - 1) >> 3; ++slot) {
      const int64_t from = std::max(lo, slot * 8), to = std::min(hi, slot * 8 + 8);
      visit(slot, unsigned(from - slot * 8), unsigned(to - slot * 8));
    }
  }

  std::vector<store_record> stores_;
  absl::flat_hash_map<std::pair<int16_t, int64_t>, std::array<int32_t, 8>> slots_;
  uint32_t all_from_ = 0;
  std::array<uint32_t, reg_set::capacity> base_from_{};
};

}  // namespace

void find_store_forwarding(finding_ctx& c) {
  store_slots stores;
  for (const block& b : c.f.blocks) {
    stores.drop_all_before(b.first);
    for (uint32_t k = b.first; k <= b.last && k < c.f.insns.size(); ++k) {
      const insn& in = c.at(k);
      const bool simple = in.has_memory && !in.has(insn_flag::lea) && in.index < 0 &&
                          !in.rip_relative && !in.segment_override && in.base >= 0 &&
                          size_t(in.base) < reg_set::capacity && in.access_size != 0;
      const int64_t lo = in.displacement;
      const int64_t hi = lo + in.access_size;
      if (simple && in.has(insn_flag::load) && in_region(c, k)) {
        const store_record* st = stores.newest_overlapping(in.base, lo, hi);
        if (st && !(lo >= st->lo && hi <= st->hi))
          add_finding(c, "store-forward", in_loop(in) ? severity::warn : severity::info, k,
                      format("{}-byte load [{}{:+}] is not contained in the store at {:#x} it "
                             "overlaps: store-to-load forwarding fails (~11-20 cycles)",
                             in.access_size, unit_name(c, in.base), in.displacement,
                             c.at(st->insn).address));
      }
      if (simple && in.has(insn_flag::store)) stores.add({in.base, lo, hi, k});
      // Past a call the stores have retired and the callee may have written
      // the memory again: nothing forwards from them.
      if (in.has(insn_flag::call)) stores.drop_all_before(k + 1);
      for (unsigned u : in.defs) stores.drop_based_before(u, k + 1);
    }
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
                  "loop-closing " + insn_name(in) + " follows " + insn_name(c.at(j - 1)) +
                      ": no macro-fusion with a flag producer (one extra uop per iteration)");
    }
  }
}

}  // namespace qelt
