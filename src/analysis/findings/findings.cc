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

namespace {

// The checks in the order their findings are appended; `reads_cpu` false for
// those whose findings follow from the region alone.
struct check {
  void (*run)(finding_ctx&);
  bool reads_cpu;
};

constexpr check checks[] = {
    {find_no_sched_data, true},       {find_calls_in_loops, false},
    {find_loop_spills, false},        {find_latency_bound, true},
    {find_redundant_moves, false},    {find_mask_roundtrips, false},
    {find_microcoded, true},          {find_jcc_erratum, true},
    {find_lcp_stalls, true},          {find_dirty_upper_state, true},
    {find_merge_false_deps, false},   {find_table_false_deps, true},
    {find_partial_writes, false},     {find_gathers, true},
    {find_compress_stores, true},     {find_512_bit_cost, true},
    {find_narrow_evex, false},        {find_div64_and_slow_lea, true},
    {find_store_forwarding, true},   {find_unfused_loop_jumps, true},
    {find_loop_align, false},
};

// Runs the checks on the region for the CPU model of `out`: those that read
// the CPU always, the others only without `blind`, whose lists then stand
// in for them; `blind_out`, when given, takes each CPU-blind check's
// findings instead of `out`. Leaves the appended findings unsorted; false
// when the region's inputs let no check run.
bool run_checks(const region_analysis& ra, cpu_result& out, const func_walks* walks,
                const region_findings* blind, region_findings* blind_out) {
  if (!ra.func || !ra.func->binary || !ra.func->binary->target || !out.cpu) return false;
  const func& f = *ra.func;
  const target& tgt = *f.binary->target;
  // Indices outside the function would make every check read past its end.
  if (!ra.insns.empty() && ra.insns.back() >= f.insns.size()) return false;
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
                {},
                nullptr};
  // The facts of the region its models share, else those of this model
  // alone.
  region_facts own_facts;
  region_facts* facts = blind_out != nullptr && blind_out->facts ? blind_out->facts.get()
                        : blind != nullptr && blind->facts       ? blind->facts.get()
                                                                 : &own_facts;
  if (!facts->insns_made) {
    facts->insns = finding_insns(f, ra.insns, facts->kept);
    facts->insns_made = true;
  }
  c.insns = facts->insns;
  c.facts = facts;
  func_walks own;
  if (c.walks == nullptr) {
    own = walk_func(f, ra.caches);
    c.walks = &own;
  }
  size_t k = 0;  // the CPU-blind checks so far
  for (const check& x : checks) {
    if (x.reads_cpu) {
      if (blind_out == nullptr) x.run(c);
      continue;
    }
    if (blind_out != nullptr) {
      x.run(c);
      blind_out->of_check[k] = std::move(out.findings);
      out.findings.clear();
    } else if (blind != nullptr) {
      if (k < blind->of_check.size())
        out.findings.insert(out.findings.end(), blind->of_check[k].begin(),
                            blind->of_check[k].end());
    } else {
      x.run(c);
    }
    ++k;
  }
  return true;
}

constexpr size_t cpu_blind_checks = [] {
  size_t n = 0;
  for (const check& x : checks) n += x.reads_cpu ? 0 : 1;
  return n;
}();

}  // namespace

void build_findings(const region_analysis& ra, cpu_result& out, const func_walks* walks) {
  if (run_checks(ra, out, walks, nullptr, nullptr)) sort_findings(out.findings);
}

void build_findings(const region_analysis& ra, cpu_result& out, const func_walks* walks,
                    const region_findings& blind) {
  if (run_checks(ra, out, walks, &blind, nullptr)) sort_findings(out.findings);
}

region_findings find_cpu_blind(const region_analysis& ra, const cpu_model& cpu,
                               const func_walks* walks) {
  region_findings out;
  out.of_check.resize(cpu_blind_checks);
  out.facts = std::make_unique<region_facts>();
  cpu_result scratch;
  scratch.cpu = &cpu;
  run_checks(ra, scratch, walks, nullptr, &out);
  return out;
}

}  // namespace qelt
