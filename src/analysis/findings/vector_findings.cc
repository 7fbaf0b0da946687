/*
 * Reports how a region's vector instructions interact with the traits of one CPU. Each check first
 * asks whether the CPU or the region concerns it, then finds the instructions, and passes a
 * message with an instruction index to add_finding. Gathers, compress stores and the first 512-bit
 * instruction are obtained through region_fact, which is given a slot in region_facts, a local
 * fallback and the code that computes the value. Dirty upper state is different: its hits come
 * from lists in the context's walks, narrowed here to the region.
 */
#include "analysis/findings/vector_findings.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/findings/func_walks.h"
#include "binary/decode/insn_name.h"
#include "core/fmt.h"

namespace qelt {

namespace {

// What a CPU of unknown class pays for mixing SSE with dirty upper state.
constexpr std::string_view unknown_penalty =
    "state transition or per-instruction merge, generation-dependent";

// What mixing SSE with dirty upper state costs on the CPU.
std::string penalty_text(const cpu_traits& t) {
  switch (t.avx_sse) {
    case avx_sse_class::transition:
      return "each SSE<->AVX state transition costs " + std::string(t.avx_sse_note);
    case avx_sse_class::merge:
      return "each SSE instruction merges with (falsely depends on) the dirty upper bits";
    // The caller that builds these texts returns early for avx_sse_class::none, so that class does
    // not reach this branch.
    default:
      return "penalised on this CPU (" + std::string(unknown_penalty) + ")";
  }
}

// The first region instruction, in index order, that satisfies `pred`.
template <typename Pred>
std::optional<uint32_t> first_in_region(const finding_ctx& c, Pred pred) {
  for (uint32_t i : c.insns)
    if (pred(c.at(i))) return i;
  return std::nullopt;
}

// The region instructions whose opcode begins with one of the prefixes
// (stores only when `stores_only`).
kind_count count_named(const finding_ctx& c, const std::array<std::string_view, 2>& prefixes,
                       opcode_name_facts& named, bool stores_only) {
  kind_count k;
  // A zero count is the answer both when nothing matches and when there are no names to match.
  if (c.region_empty() || !c.has_names) return k;
  auto is_named = [&](std::string_view name) {
    return starts_with_any(name, {prefixes[0], prefixes[1]});
  };
  for (uint32_t i : c.insns) {
    const insn& in = c.at(i);
    // `named` persists between calls and is tied to the prefixes tested here, so a caller with
    // other prefixes needs its own object.
    if (!opcode_fact(c, in, named, is_named)) continue;
    if (stores_only && !in.has(insn_flag::store)) continue;
    // `first` is set only on the hit that finds n at 0. Hits at 4, 9 and 12 give n = 3 and first =
    // 4.
    if (k.n++ == 0) k.first = i;
  }
  return k;
}

// One finding on the first of the counted instructions, counting them all.
void count_finding(finding_ctx& c, std::string_view id, const kind_count& k,
                   std::string_view text) {
  // With no hits `first` points at no matching instruction, so it must not be read.
  if (k.n == 0) return;
  add_finding(c, id, severity::warn, k.first, format("{} instruction(s): {}", k.n, text));
}

// The returned reference may be to `own`, so the caller provides that storage and keeps it alive
// while using the result.
const kind_count& region_gathers(finding_ctx& c, kind_count& own) {
  return region_fact(
      c, own, [](region_facts& r) -> auto& { return r.gathers; },
      [&] {
        // thread_local keeps the opcode answers from one region to the next without sharing them
        // between threads.
        thread_local opcode_name_facts gathers;
        return count_named(c, gather_prefixes, gathers, false);
      });
}

}  // namespace

void find_dirty_upper_state(finding_ctx& c) {
  const cpu_traits& t = c.traits;
  if (t.avx_sse == avx_sse_class::none) return;
  const std::span<const uint32_t> region(c.insns);
  auto index = [](uint32_t i) { return i; };
  const std::vector<uint32_t>& exits = c.walks->dirty_exits;
  // hits_in yields positions in the list, not instruction indices, hence the later exits[j] and
  // sse[...]. With exits {3, 20, 41} and a region covering 15 to 30, `dirty` is {1} and exits[1]
  // is instruction 20.
  const std::vector<uint32_t>& sse = c.walks->dirty_sse;
  // Most regions have neither: the texts are made only for one that does.
  const std::vector<size_t> dirty = hits_in(std::span<const uint32_t>(exits), region, index);
  const std::vector<size_t> mixed = hits_in(std::span<const uint32_t>(sse), region, index);
  if (dirty.empty() && mixed.empty()) return;
  const std::string penalty = penalty_text(t);
  // The vzeroupper message says "penalised" itself.
  const std::string why_penalised =
      t.avx_sse == avx_sse_class::transition || t.avx_sse == avx_sse_class::merge
          ? penalty
          : std::string(unknown_penalty);
  // Only the merge class on a vendor other than Intel is lowered to info; merge on Intel,
  // transition and unknown classes stay warnings.
  const severity sev = t.avx_sse == avx_sse_class::merge && t.vendor != cpu_vendor::intel
                           ? severity::info
                           : severity::warn;
  // Each dirty exit gets its own finding because each is a separate place for a vzeroupper, while
  // the mixed SSE instructions below share one finding placed at the first of them.
  for (size_t j : dirty)
    add_finding(c, "vzeroupper", sev, exits[j],
                insn_name(c.at(exits[j])) +
                    " with dirty upper YMM/ZMM state and no vzeroupper: SSE code on the other "
                    "side is penalised (" +
                    why_penalised + ")");
  if (!mixed.empty())
    add_finding(c, "avx-sse-mix", sev, sse[mixed.front()],
                format("{} legacy-SSE instruction(s) run while upper YMM/ZMM state is dirty: {}",
                       mixed.size(), penalty));
}

void find_gathers(finding_ctx& c) {
  kind_count own;
  // The mitigation is tested first, so a CPU that has it and also lacks fast_gather gets one
  // gather finding, not two. The count is requested only inside a branch that reports it.
  if (c.traits.gds)
    count_finding(c, "gather", region_gathers(c, own),
                  "the Gather Data Sampling (Downfall) microcode mitigation adds gather latency "
                  "not in the scheduling model (Intel: up to 50% slower gather-heavy code); "
                  "prefer loads + permutes");
  else if (!has_feature(c.cpu, tuning_feature::fast_gather))
    count_finding(c, "gather", region_gathers(c, own),
                  "gathers are slow on this CPU (LLVM tuning: no fast-gather)");
}

void find_compress_stores(finding_ctx& c) {
  if (!c.traits.slow_compress_store) return;
  // Declared outside the call because `k` may refer to it until count_finding returns.
  kind_count own;
  const kind_count& k = region_fact(
      c, own, [](region_facts& r) -> auto& { return r.compress_stores; },
      [&] {
        thread_local opcode_name_facts compresses;
        // Passing true limits the count to stores: of two VPCOMPRESSD, one writing a register and
        // one writing memory, only the second counts.
        return count_named(c, compress_prefixes, compresses, true);
      });
  count_finding(c, "compress-store", k,
                "memory-destination COMPRESS is microcoded on Zen 4 at every width (~46-170 "
                "cycles, 60-480 uops vs 2 uops in-register); compress into a register, then "
                "store (fixed on Zen 5)");
}

void find_512_bit_cost(finding_ctx& c) {
  std::optional<uint32_t> own;
  // The fact is itself an optional: an empty value means that the region was searched and holds no
  // 512-bit instruction. Widths are in bytes, so 64 stands for 512 bits.
  const std::optional<uint32_t>& i = region_fact(
      c, own, [](region_facts& r) -> auto& { return r.first_zmm; },
      [&] { return first_in_region(c, [](const insn& in) { return in.vector_width == 64; }); });
  if (!i) return;
  const cpu_traits& t = c.traits;
  // The first matching trait wins, so a region gets at most one of these findings. The order
  // matters where several hold: the general prefer-256 hint appears only when none of the more
  // specific cases applies.
  if (t.avx512_license)
    add_finding(c, "avx512-clock", severity::warn, *i,
                "512-bit ops select a lower AVX-512 frequency licence on this CPU (whole core, "
                "~10-20 µs transitions); measure against 256-bit code");
  else if (t.zmm_double_pumped)
    add_finding(c, "zmm-double-pumped", severity::info, *i,
                "Zen 4 issues each 512-bit op over two cycles on 256-bit datapaths: same peak ALU "
                "throughput as ymm, fewer instructions/macro-ops");
  else if (t.zen_gen == 5)
    add_finding(c, "zen5-model", severity::info, *i,
                "LLVM models znver5 with the Zen 4 scheduling model (512-bit ops double-pumped): "
                "right for Strix Point, overestimates zmm cost on Granite Ridge/Turin (native "
                "512-bit datapaths)");
  else if (has_feature(c.cpu, tuning_feature::prefer_256_bit))
    add_finding(c, "prefer-256", severity::info, *i,
                "LLVM tunes this CPU for 256-bit vectors (prefer-256-bit)");
}

void find_narrow_evex(finding_ctx& c) {
  const auto i = first_in_region(c, [](const insn& in) { return in.has(insn_flag::evex); });
  if (!i) return;
  unsigned widest = 0;
  // The maximum is taken over all region instructions, not just the EVEX ones, so a single 64-byte
  // instruction anywhere silences the finding.
  for (uint32_t j : c.insns) widest = std::max<unsigned>(widest, c.at(j).vector_width);
  // Widths of 1 to 32 bytes pass: a region mixing 16 and 32 gives 32 and is reported, while 0 (no
  // vector width at all) and 64 are not.
  if (widest < 1 || widest > 32) return;
  add_finding(c, "evex-narrow", severity::info, *i,
              "AVX-512 (EVEX) code without zmm: vectors capped at 256 bits "
              "(-mprefer-vector-width=256 default for this -march/-mtune?)");
}

}  // namespace qelt
