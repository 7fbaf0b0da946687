#include "analysis/findings/findings.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analysis/findings/dep_findings.h"
#include "analysis/findings/finding_context.h"
#include "analysis/findings/loop_findings.h"
#include "analysis/findings/scalar_findings.h"
#include "analysis/findings/vector_findings.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "core/stable_order.h"

namespace qelt {

void sort_findings(std::vector<finding>& findings) {
  stable_sort_by(findings, [](const finding& x, const finding& y) {
    if (x.addr != y.addr) return x.addr < y.addr;
    return x.severity > y.severity;
  });
}

void build_findings(const region_analysis& ra, cpu_result& out, const func_walks* walks) {
  if (!ra.func || !ra.func->binary || !ra.func->binary->target || !out.cpu) return;
  const func& f = *ra.func;
  const target& tgt = *f.binary->target;
  // Indices outside the function would make every check read past its end.
  if (!ra.insns.empty() && ra.insns.back() >= f.insns.size()) return;
  static const cpu_traits generic_row{};
  const cpu_model& cpu = *out.cpu;
  finding_ctx c{ra,
                f,
                tgt,
                tgt.regs,
                cpu,
                cpu.traits ? *cpu.traits : generic_row,
                out,
                tgt.mii && tgt.mii->getNumOpcodes() > 0,
                walks,
                {}};
  std::vector<uint32_t> kept;
  c.insns = finding_insns(f, ra.insns, kept);
  func_walks own;
  if (c.walks == nullptr) {
    own = walk_func(f, ra.caches);
    c.walks = &own;
  }

  find_no_sched_data(c);
  find_calls_in_loops(c);
  find_loop_spills(c);
  find_latency_bound(c);
  find_redundant_moves(c);
  find_mask_roundtrips(c);
  find_microcoded(c);
  find_jcc_erratum(c);
  find_lcp_stalls(c);
  find_dirty_upper_state(c);
  find_merge_false_deps(c);
  find_table_false_deps(c);
  find_partial_writes(c);
  find_gathers(c);
  find_compress_stores(c);
  find_512_bit_cost(c);
  find_narrow_evex(c);
  find_div64_and_slow_lea(c);
  find_store_forwarding(c);
  find_unfused_loop_jumps(c);
  find_loop_align(c);

  sort_findings(out.findings);
}

}  // namespace qelt
