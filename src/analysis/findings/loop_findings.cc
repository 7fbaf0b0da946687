#include "analysis/findings/loop_findings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/perf/path_latency.h"
#include "analysis/perf/port_groups.h"
#include "analysis/region_summary.h"
#include "binary/decode/decode.h"
#include "binary/decode/insn_name.h"
#include "binary/object/function_names.h"
#include "core/fmt.h"

namespace qelt {

namespace {

bool cost_valid(const finding_ctx& c, uint32_t i) {
  return i < c.out.sched.size() && c.out.sched[i].valid;
}

double ports_or_dispatch(const path_estimate& p) { return std::max(p.ports, p.dispatch); }

// The path is limited by a loop-carried chain that clearly exceeds what its
// ports and dispatch allow.
bool chain_bound(const path_estimate& p) {
  if (p.limiter != limiter::latency || p.recurrence.chain.empty()) return false;
  const double cycles = p.recurrence.cycles;
  if (std::isnan(cycles) || std::isnan(p.ports) || std::isnan(p.dispatch)) return false;
  return cycles >= std::max(2.0, 1.5 * ports_or_dispatch(p));
}

bool same_chain(const dep_chain& a, const dep_chain& b) {
  return std::equal(a.chain.begin(), a.chain.end(), b.chain.begin(), b.chain.end());
}

// The call goes to a PLT stub whose symbol the binary itself defines.
bool defined_here(const finding_ctx& c, const insn& call) {
  if (!call.branch_target || c.f.binary == nullptr) return false;
  return plt_call_at(*c.f.binary, *call.branch_target).defined != nullptr;
}

// What to do about a loop-carried chain: split it, unless what it carries
// from one iteration to the next cannot be had sooner. A load whose address
// the chain computes waits for the chain (a pointer chase, a table walk); an
// add or subtract with carry waits for the previous carry; a division waits
// for the previous quotient or remainder. Reassociating or splitting into
// accumulators changes none of them.
std::string_view chain_advice(const finding_ctx& c, const dep_chain& rec) {
  reg_set written;
  for (uint32_t k : rec.chain)
    if (k < c.f.insns.size()) written |= c.at(k).defs;
  bool carry = false, division = false;
  for (uint32_t k : rec.chain) {
    if (k >= c.f.insns.size()) continue;
    const insn& in = c.at(k);
    if (in.has(insn_flag::load) && !in.has(insn_flag::lea) && in.has_memory &&
        (written.test_opt(in.base) || written.test_opt(in.index)))
      return "a load's address comes from the chain itself (a pointer chase, a table walk), "
             "which no reassociation splits";
    const std::string_view n = opcode_name(c, in);
    carry = carry || starts_with_any(n, {"ADC", "SBB", "RCL", "RCR"});
    division = division || is_integer_division(c.tgt, in);
  }
  if (division)
    return "each division's dividend comes from the division before, which no reassociation "
           "splits";
  if (carry && rec.reg_known && unit_class(c, rec.reg) == reg_class::flags)
    return "a carry chain: each add or subtract with carry takes the carry of the one before, "
           "which no reassociation splits";
  return "split the chain (independent accumulators, reassociation)";
}

}  // namespace

void find_no_sched_data(finding_ctx& c) {
  absl::flat_hash_map<std::string, uint32_t> first_of, placeholder_of;
  for (uint32_t i : c.insns) {
    // Most instructions have costs of their own: those are passed over
    // without a look at the instruction.
    if (i < c.out.sched.size())
      if (const sched_info& s = c.out.sched[i]; s.valid && !(s.placeholder && !s.measured))
        continue;
    const insn& in = c.at(i);
    if (in.has(insn_flag::undecodable)) continue;
    if (!cost_valid(c, i))
      first_of.try_emplace(insn_name(in), i);
    else if (const sched_info& s = c.out.sched[i]; s.placeholder && !s.measured)
      placeholder_of.try_emplace(insn_name(in), i);
  }
  for (const auto& [mnemonic, i] : first_of)
    add_finding(c, "no-sched-data", severity::error, i,
                format("{}: no scheduling data on {} (likely unsupported by this CPU); excluded "
                       "from the bounds",
                       mnemonic, c.cpu.name));
  for (const auto& [mnemonic, i] : placeholder_of)
    add_finding(c, "no-sched-data", severity::error, i,
                format("{}: no scheduling data on {} (LLVM's model has only a placeholder); one "
                       "uop in the bounds, without latency or ports",
                       mnemonic, c.cpu.name));
}

void find_calls_in_loops(finding_ctx& c) {
  // Per loop, whether it holds 256-bit or wider code: 0 not yet looked at,
  // 1 no, 2 yes. A loop of many calls is looked through once.
  std::vector<uint8_t> simd_loops;
  for (uint32_t i : c.insns) {
    const insn& in = c.at(i);
    if (!in.has(insn_flag::call) || !in_loop(in) || *in.innermost_loop >= c.f.loops.size())
      continue;
    if (simd_loops.empty()) simd_loops.assign(c.f.loops.size(), 0);
    uint8_t& known = simd_loops[*in.innermost_loop];
    if (known == 0) {
      const loop& l = c.f.loops[*in.innermost_loop];
      known = std::any_of(l.insns.begin(), l.insns.end(),
                          [&](uint32_t j) {
                            return j < c.f.insns.size() && c.f.insns[j].vector_width >= 32;
                          })
                  ? 2
                  : 1;
    }
    const bool simd = known == 2;
    // Only a direct call to a function of the same binary is one that the
    // compiler chose not to inline; a call through the PLT goes to another
    // shared object and an indirect one to a target known only at run time.
    const std::string target = reference_name(c.f, in);
    const bool indirect = target.empty() || in.has(insn_flag::indirect);
    const bool plt = !indirect && target.ends_with("@plt");
    // A PLT stub for a function the binary defines itself is there because
    // the exported symbol may be interposed at load time, not because the
    // code lies in another library.
    const bool own_plt = plt && defined_here(c, in);
    const char* why = indirect ? "loop is an indirect call, which cannot be inlined unless the "
                                 "compiler devirtualizes it"
                      : own_plt ? "loop goes through the PLT to a function this binary defines "
                                  "itself: the exported symbol may be interposed (semantic "
                                  "interposition), so the compiler neither calls it directly nor "
                                  "inlines it (-fno-semantic-interposition or hidden visibility "
                                  "would let it)"
                      : plt ? "loop goes through the PLT into a shared library, which no "
                              "compiler inlines"
                            : "loop was not inlined";
    std::string msg =
        format("call {} inside a {}{}{}: the ABI boundary clobbers vector/mask registers "
               "(spills, vzeroupper) and the estimate treats the call as opaque",
               target.empty() ? std::string_view("(indirect)") : std::string_view(target),
               simd ? "SIMD " : "", why,
               simd && !indirect && !plt ? " (target-attribute mismatch, missing always_inline?)"
                                         : "");
    add_finding(c, "call-in-loop", simd ? severity::warn : severity::info, i, std::move(msg));
  }
}

void find_loop_spills(finding_ctx& c) {
  std::optional<insn_entries> entries;
  for (const loop& l : c.f.loops) {
    if (!l.innermost || l.insns.empty() || !loop_inside_region(c, l)) continue;
    if (!entries) entries = index_insn_entries(c.f);
    const region_summary n = insn_stats(c.f, l.insns, &*entries);
    if (n.spill_stores + n.spill_reloads + n.spill_folded == 0) continue;
    add_finding(c, "spills", severity::warn, l.insns.front(),
                format("loop {:#x}: {} spill stores, {} reloads, {} folded reloads per iteration "
                       "({} in registers, {} B stack traffic); peak live gpr {}/{}, vec {}/{}, "
                       "mask {}/{}",
                       l.lo, n.spill_stores, n.spill_reloads, n.spill_folded,
                       n.spill_in_registers, n.spill_stack_bytes, n.peak_live.gpr, c.f.gpr_avail,
                       n.peak_live.vec, c.f.vec_avail, n.peak_live.mask, c.f.mask_avail));
  }
}

void find_latency_bound(finding_ctx& c) {
  const size_t pairs = std::min(c.ra.units.size(), c.out.estimates.size());
  for (size_t u = 0; u < pairs; ++u) {
    const unit& un = c.ra.units[u];
    const unit_estimate& est = c.out.estimates[u];
    if (!un.loop_index || *un.loop_index >= c.f.loops.size() || !est.status.ok()) continue;
    const auto& paths = est.paths;
    for (size_t p = 0; p < paths.size(); ++p) {
      if (!chain_bound(paths[p])) continue;
      const dep_chain& rec = paths[p].recurrence;
      bool seen = false;
      for (size_t q = 0; q < p && !seen; ++q)
        seen = chain_bound(paths[q]) && same_chain(paths[q].recurrence, rec);
      if (seen) continue;
      std::string numbers;
      size_t members = 0;
      double figure = 0;
      for (size_t q = p; q < paths.size(); ++q) {
        if (!chain_bound(paths[q]) || !same_chain(paths[q].recurrence, rec)) continue;
        if (members++) numbers += ", ";
        numbers += std::to_string(q + 1);
        figure = std::max(figure, ports_or_dispatch(paths[q]));
      }
      const uint32_t first = rec.chain.front();
      if (first >= c.f.insns.size()) continue;
      add_finding(c, "latency-bound", severity::warn, first,
                  format("loop {:#x} path{} {}: loop-carried chain of {:.1f} cycles/iter ({}) vs "
                         "{:.2f} from ports and dispatch; {}",
                         c.f.loops[*un.loop_index].lo, members >= 2 ? "s" : "", numbers,
                         rec.cycles, chain_text(c.f, rec), figure, chain_advice(c, rec)));
    }
  }
}

void find_loop_align(finding_ctx& c) {
  const std::string caveat = alignment_caveat(c, 64);
  for (const loop& l : c.f.loops) {
    if (!l.innermost || l.insns.empty() || !loop_inside_region(c, l) || l.hi < l.lo) continue;
    const uint64_t size = l.hi - l.lo;
    const uint64_t offset = l.lo % 64;
    if (size > 64 || offset + size <= 64) continue;
    add_finding(c, "loop-align", severity::info, l.insns.front(),
                format("{}-byte loop at {:#x} straddles a 64-byte line (starts at +{}): "
                       "layout-dependent front-end cost and run-to-run variance; "
                       "-falign-loops=64 would fit one line{}",
                       size, l.lo, offset, caveat));
  }
}

}  // namespace qelt
