#include "analysis/findings/scalar_findings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/findings/func_walks.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/measured_numbers.h"
#include "binary/decode/insn_name.h"
#include "binary/machine/bundle.h"
#include "binary/machine/cpu.h"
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

// Some instruction strictly between `from` and `to` writes unit `u`.
bool written_between(const finding_ctx& c, uint32_t from, uint32_t to, int u) {
  for (uint32_t k = from + 1; k < to; ++k)
    if (c.at(k).defs.test_opt(u)) return true;
  return false;
}

// The last instruction of block `b` before instruction `k` that writes unit
// `r`; none when the block writes it nowhere before `k`.
std::optional<uint32_t> last_writer(const finding_ctx& c, const block& b, uint32_t k, int r) {
  while (k-- > b.first)
    if (c.at(k).defs.test_opt(r)) return k;
  return std::nullopt;
}

// Whether the copy `mov r, x` at `k` copies the dividend: x is rax, or the
// block copied x into rax and wrote neither since.
bool copies_dividend(const finding_ctx& c, const block& b, uint32_t k, uint32_t jump) {
  const int x = operand_unit(c, c.at(k), 1);
  const int rax = c.regs.find_unit("rax");
  if (!valid_unit(x) || !valid_unit(rax)) return false;
  if (x == rax) return !written_between(c, k, jump, rax);
  const std::optional<uint32_t> w = last_writer(c, b, jump, rax);
  return w && opcode_name(c, c.at(*w)) == "MOV64rr" && operand_unit(c, c.at(*w), 1) == x &&
         !written_between(c, *w, jump, x);
}

// The 64-bit division at `i` lies behind clang's bypass: a block before it
// shifts the operands' upper halves right by 32 and jumps on zero, and its
// other way leads to a 32-bit DIV or IDIV. The slow divide then runs only for
// operands that need 64 bits. The shifted value is the OR of both operands
// (mov rcx, rax; or rcx, rsi; shr rcx, 0x20; je), or, where the divisor is
// known to fit 32 bits, a copy of the dividend alone (mov rdx, rax; shr rdx,
// 0x20; je).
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
    const std::optional<uint32_t> w = last_writer(c, pb, pb.last - 1, r);
    if (!w) continue;
    const std::string_view wn = opcode_name(c, c.at(*w));
    if (!wn.starts_with("OR64rr") && !(wn == "MOV64rr" && copies_dividend(c, pb, *w, pb.last)))
      continue;
    const block& other = c.f.blocks[pb.succs[0] == div.block ? pb.succs[1] : pb.succs[0]];
    for (uint32_t k = other.first; k <= other.last && k < c.f.insns.size(); ++k)
      if (starts_with_any(opcode_name(c, c.at(k)), {"DIV32", "IDIV32"})) return true;
  }
  return false;
}

// How many instructions after a store a load may still meet it in flight:
// the CPU's reorder buffer, as its scheduling model gives it. A load further
// on enters the core only once the store has retired (every instruction
// takes at least one entry), and a retired store soon leaves the store
// buffer for the cache, from where the load reads it at full speed.
uint32_t store_window(const finding_ctx& c) {
  const unsigned rob = c.cpu.sti ? c.cpu.sti->getSchedModel().MicroOpBufferSize : 0;
  return rob > 0 ? rob : UINT32_MAX;
}

// Instruction `k` makes rdx the zero or sign extension of rax: a zero idiom
// of edx, a move of 0 into it, or CQO.
bool extends_dividend(const finding_ctx& c, uint32_t k, int rdx) {
  const insn& w = c.at(k);
  const std::string_view n = opcode_name(c, w);
  if (n == "CQO") return true;
  if (w.has(insn_flag::zero_idiom)) return true;
  return (n == "MOV32ri" || n == "MOV64ri32" || n == "MOV64ri") && operand_unit(c, w, 0) == rdx &&
         w.inst.getNumOperands() > 1 && w.inst.getOperand(1).isImm() &&
         w.inst.getOperand(1).getImm() == 0;
}

// The 64-bit division at `i` divides a 64-bit dividend: the high half in
// rdx is the zero or sign extension of rax, set in its block before it or,
// when the block sets none, at the end of every block that leads there. A
// dividend whose high half is a value (the remainder of the previous
// division, as multi-word division carries it from word to word) needs the
// 64-bit divide whatever the operands' sizes.
bool divides_64_bit_value(const finding_ctx& c, uint32_t i) {
  const int rdx = c.regs.find_unit("rdx");
  const insn& div = c.at(i);
  if (!valid_unit(rdx) || div.block >= c.f.blocks.size()) return false;
  const block& b = c.f.blocks[div.block];
  if (const std::optional<uint32_t> w = last_writer(c, b, i, rdx)) return extends_dividend(c, *w, rdx);
  if (b.preds.empty()) return false;
  for (uint32_t p : b.preds) {
    const block& pb = c.f.blocks[p];
    const std::optional<uint32_t> w = last_writer(c, pb, pb.last + 1, rdx);
    if (!w || !extends_dividend(c, *w, rdx)) return false;
  }
  return true;
}

}  // namespace

void find_microcoded(finding_ctx& c) {
  const bool macro_ops = counts_macro_ops(c.traits);
  const bool intel = c.traits.vendor == cpu_vendor::intel;
  std::vector<uint32_t> own_in_loops;
  for (uint32_t i : insns_in_loops(c, own_in_loops)) {
    const insn& in = c.at(i);
    if (i >= c.out.sched.size() || !c.out.sched[i].valid) continue;
    const sched_info& s = c.out.sched[i];
    int u = s.slots != 0 ? s.slots : s.uops;
    // Intel's decoders emit an indexed micro-fused form as the plain form's
    // micro-operations; the slot that un-lamination adds at issue is no
    // microcode, so the decoded count is the plain form's.
    if (intel && s.measured && s.measured.used() != &s.measured.record->plain &&
        s.measured.record->plain.slots > 0)
      u = std::min<int>(u, round_to_i16(s.measured.record->plain.slots));
    const int n = macro_ops ? fewest_macro_ops(in, u) : u;
    if (n <= 0 || uint32_t(n) <= c.traits.microcode_uops) continue;
    // Where the table's counts were not measured but taken from the vendor
    // model's cost classes, a count of LLVM's that stays within the
    // threshold leaves it unsettled (call [mem] on Zen 5: 6 in the class, 1
    // in LLVM's model, and Zen 4 measured 4): two models that disagree make
    // no finding about the hardware.
    if (s.measured && !uops_measured(c.traits.tavlo_arch))
      if (const llvm::MCSchedClassDesc* d = class_desc_of(c.cpu, s.sched_class);
          d && d->isValid() && !d->isVariant() && !s.placeholder) {
        const int l = int(d->NumMicroOps);
        if ((macro_ops ? fewest_macro_ops(in, l) : l) <= int(c.traits.microcode_uops)) continue;
      }
    // A finding about the hardware says when its count was not measured.
    const std::string_view source =
        !s.measured ? " (not measured: micro-operations from LLVM's scheduling model)"
        : !uops_measured(c.traits.tavlo_arch)
            ? " (not measured: micro-operations from the vendor model's cost classes)"
            : "";
    add_finding(c, "microcoded", severity::warn, i,
                (macro_ops ? format("{}: {} uops, at least {} macro-ops on {} (microcode-sequenced) "
                                    "inside a loop",
                                    insn_name(in), u, n, c.cpu.name)
                           : format("{}: {} uops on {} (microcode-sequenced) inside a loop",
                                    insn_name(in), u, c.cpu.name)) +
                    std::string(source));
  }
}

void find_jcc_erratum(finding_ctx& c) {
  if (!c.traits.jcc_erratum) return;
  const std::string caveat = alignment_caveat(c, 32);
  for (uint32_t i : c.insns) {
    const insn& in = c.at(i);
    if (!in.has(insn_flag::branch | insn_flag::call | insn_flag::ret) || in.length == 0) continue;
    // A branch that ends on no boundary and crosses none even from the start
    // of the instruction before it (the earliest a fused pair starts) needs
    // no look at fusion.
    const uint64_t end_at = in.address + in.length;
    if (end_at % 32 != 0 && ((end_at - 1) ^ (i > 0 ? c.at(i - 1).address : in.address)) < 32)
      continue;
    const bool fused = fuses_with_previous(c, i);
    const uint64_t start = fused ? c.at(i - 1).address : in.address;
    const uint64_t end = in.address + in.length;
    const bool crosses = ((end - 1) ^ start) >= 32;
    const bool ends_on = end % 32 == 0;
    if (!crosses && !ends_on) continue;
    const severity sev =
        !caveat.empty() ? severity::info : in_loop(in) ? severity::warn : severity::info;
    // A binary laid out without the fix has this finding on a branch in
    // five or so: its text is put together in place, not formatted.
    constexpr std::string_view tail =
        " a 32-byte boundary: with the SKX102 microcode it is never cached in the uop cache "
        "(legacy decode, typically 0-3%, outliers ~10%); fix: "
        "-Wa,-mbranches-within-32B-boundaries";
    std::string message = fused ? std::string("macro-fused cmp+jcc") : insn_name(in);
    const std::string_view how = crosses ? " crosses" : " ends on";
    message.reserve(message.size() + how.size() + tail.size() + caveat.size());
    message += how;
    message += tail;
    message += caveat;
    add_finding(c, "jcc-erratum", sev, i, std::move(message));
  }
}

void find_lcp_stalls(finding_ctx& c) {
  if (c.traits.vendor != cpu_vendor::intel || has_feature(c.cpu, tuning_feature::fast_imm16) || !c.has_names) return;
  const bool mov_exempt = c.cpu.lcp_mov_exempt;
  // The forms of either kind of CPU, found once: those a CPU with the
  // exemption takes are those without it, less the exempt moves.
  std::vector<std::pair<uint32_t, bool>> own_forms;
  const std::vector<std::pair<uint32_t, bool>>& forms = region_fact(
      c, own_forms, [](region_facts& r) -> auto& { return r.imm16; },
      [&] {
        thread_local opcode_name_facts imm16_forms[2];
        std::vector<std::pair<uint32_t, bool>> out;
        for (uint32_t i : c.insns) {
          const insn& in = c.at(i);
          if (!opcode_fact(c, in, imm16_forms[0],
                           [](std::string_view name) { return imm16_form(name, false); }))
            continue;
          const bool exempt = !opcode_fact(c, in, imm16_forms[1], [](std::string_view name) {
            return imm16_form(name, true);
          });
          out.emplace_back(i, exempt);
        }
        return out;
      });
  for (const auto& [i, exempt] : forms) {
    if (mov_exempt && exempt) continue;
    const insn& in = c.at(i);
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
  // Each instruction is a division or an LEA, never both: the findings of
  // the two kinds, sorted by address, come out as if made in one pass.
  std::vector<uint32_t> own_in_loops;
  const std::span<const uint32_t> in_loops = insns_in_loops(c, own_in_loops);
  if (div) {
    // A division the compiler already bypasses for operands that fit in 32
    // bits has taken the advice.
    std::vector<uint32_t> own_divs;
    const std::vector<uint32_t>& divs = region_fact(
        c, own_divs, [](region_facts& r) -> auto& { return r.div64; },
        [&] {
          std::vector<uint32_t> out;
          for (uint32_t i : in_loops)
            if (starts_with_any(opcode_name(c, c.at(i)), {"DIV64", "IDIV64"}) &&
                divides_64_bit_value(c, i) && !bypassed_division(c, i))
              out.push_back(i);
          return out;
        });
    for (uint32_t i : divs)
      add_finding(c, "div64", severity::info, i,
                  format("{}: 64-bit division is slow on {} (LLVM: idivq-to-divl); 32-bit divide "
                         "if operands fit",
                         insn_name(c.at(i)), c.cpu.name));
  }
  if (lea) {
    // Slow as the CPU's costs have it: where they give the three-component
    // form no more latency than the two instructions it would split into,
    // splitting gains nothing.
    std::vector<uint32_t> own_leas;
    const std::vector<uint32_t>& leas = region_fact(
        c, own_leas, [](region_facts& r) -> auto& { return r.three_part_leas; },
        [&] {
          std::vector<uint32_t> out;
          for (uint32_t i : in_loops) {
            const insn& in = c.at(i);
            if (in.has(insn_flag::lea) && in.has_memory && valid_unit(in.base) &&
                valid_unit(in.index) && in.displacement != 0)
              out.push_back(i);
          }
          return out;
        });
    for (uint32_t i : leas)
      if (i < c.out.sched.size() && c.out.sched[i].valid &&
          c.out.sched[i].latency >= slow_lea_latency)
        add_finding(c, "slow-lea", severity::info, i,
                    format("3-component LEA has {}-cycle latency on {} (LLVM: slow-3ops-lea)",
                           c.out.sched[i].latency, c.cpu.name));
  }
}

void find_store_forwarding(finding_ctx& c) {
  const std::vector<forward_miss>& misses = c.walks->forward_misses;
  const uint32_t window = store_window(c);
  for (size_t j : hits_in(std::span<const forward_miss>(misses), std::span<const uint32_t>(c.insns),
                          [](const forward_miss& m) { return m.load; })) {
    if (misses[j].load - misses[j].store > window) continue;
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
                  "loop-closing " + insn_name(in) + " follows " + insn_name(c.at(j - 1)) +
                      ": no macro-fusion with a flag producer (one extra uop per iteration)");
    }
  }
}

}  // namespace qelt
