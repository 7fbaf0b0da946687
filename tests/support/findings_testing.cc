/*
 * Takes a fixture function through the steps a findings test needs: the function is loaded and
 * analysed, wrapped in a region, given a CPU result with uniform costs, and passed to
 * build_findings(). The remaining helpers filter the findings or reduce them to short strings that
 * a test can compare. Uniform costs keep the results independent of the CPU's real instruction
 * timings.
 */
#include "support/findings_testing.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "analysis/findings/findings.h"
#include "core/fmt.h"
#include "support/loaded.h"

namespace qelt::test {

std::shared_ptr<const func> fixture_func(const std::string& fixture, std::string_view name) {
  std::unique_ptr<func> f = analysed(*load_fixture(fixture), name);
  EXPECT_TRUE(f) << fixture << ": " << name;
  return std::shared_ptr<const func>(std::move(f));
}

// The region keeps the name and bounds of the whole function; only its single range is narrowed to
// the chosen instructions.
region_analysis region_of(std::shared_ptr<const func> f, uint32_t from, uint32_t to) {
  region r;
  r.name = f->name;
  r.section = f->section;
  r.lo = f->lo;
  r.hi = f->hi;
  if (to == 0) to = uint32_t(f->insns.size());
  const uint64_t lo = f->insns[from].address;
  // The range ends where instruction `to` begins, so that one is left out: from 2 to 5 covers
  // instructions 2, 3 and 4. At the end of the function there is no next instruction, and the
  // function's own end is used.
  const uint64_t hi = to < f->insns.size() ? f->insns[to].address : f->hi;
  r.ranges.push_back({lo, hi});
  // Read before `f` is moved into the analysis, as `f` is null afterwards.
  const binary* bin = f->binary;
  region_analysis ra = make_region_analysis(std::move(f), r, true);
  if (bin != nullptr) ra.caches = &caches_of(*bin);
  return ra;
}

std::unique_ptr<cpu_model> cpu_named(const func& f, std::string_view name) {
  auto cpu = make_cpu(*f.binary->target, name);
  if (!cpu.ok()) {
    ADD_FAILURE() << cpu.status();
    return nullptr;
  }
  return std::move(*cpu);
}

// The result stores the address of `cpu`, so the model must outlive it. The lists are sized to
// match the function's instructions, not just the region's, and the region's units.
cpu_result plain_result(const region_analysis& ra, const cpu_model& cpu) {
  cpu_result out;
  out.cpu = &cpu;
  sched_info one;
  one.valid = true;
  one.uops = 1;
  one.latency = 1;
  one.rthroughput = 1;
  out.sched = std::vector<sched_info>(ra.func->insns.size(), one);
  out.estimates.resize(ra.units.size());
  return out;
}

std::vector<finding> findings_on(const region_analysis& ra, const cpu_model& cpu) {
  cpu_result out = plain_result(ra, cpu);
  build_findings(ra, out);
  return out.findings;
}

std::vector<finding> findings_of(const std::string& fixture, std::string_view name,
                                 std::string_view cpu_name) {
  auto f = fixture_func(fixture, name);
  if (!f) return {};
  auto cpu = cpu_named(*f, cpu_name);
  if (!cpu) return {};
  return findings_on(region_of(f), *cpu);
}

// Replaces addresses with instruction indices, so expectations do not depend on code layout: a
// finding on the third instruction ends in @2. One whose address starts no instruction ends in
// @-1.
std::vector<std::string> brief(const func& f, const std::vector<finding>& found,
                               std::vector<std::string_view> only) {
  std::vector<std::string> out;
  for (const finding& x : found) {
    if (!only.empty() && std::find(only.begin(), only.end(), x.id) == only.end()) continue;
    auto at = std::find_if(f.insns.begin(), f.insns.end(),
                           [&](const insn& in) { return in.address == x.addr; });
    out.push_back(format("{} {} @{}", x.id, severity_name(x.severity),
                         at == f.insns.end() ? -1 : int(at - f.insns.begin())));
  }
  return out;
}

std::vector<std::string> brief_findings(const std::string& fixture, std::string_view name,
                                        std::string_view cpu_name,
                                        std::vector<std::string_view> only) {
  // `f` is kept as well as passed to region_of(), because brief() needs its instructions to turn
  // addresses into indices.
  auto f = fixture_func(fixture, name);
  if (!f) return {};
  auto cpu = cpu_named(*f, cpu_name);
  if (!cpu) return {};
  return brief(*f, findings_on(region_of(f), *cpu), std::move(only));
}

std::vector<finding> with_id(const std::vector<finding>& found, std::string_view id) {
  std::vector<finding> out;
  for (const finding& x : found)
    if (x.id == id) out.push_back(x);
  return out;
}

std::vector<std::string> messages(const std::vector<finding>& found) {
  std::vector<std::string> out;
  for (const finding& x : found) out.push_back(x.message);
  return out;
}

std::vector<std::string> messages_of(const std::string& fixture, std::string_view name,
                                     std::string_view cpu, std::string_view id) {
  return messages(with_id(findings_of(fixture, name, cpu), id));
}

}  // namespace qelt::test
