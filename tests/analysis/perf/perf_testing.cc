/*
 * Takes a fixture function from its binary to analysed code, units and per-instruction costs, then
 * through a port model to an estimate and its first path. Each of these helpers builds on the one
 * before, so a function that fails to load reaches the later ones as a null pointer. The CPU
 * models they are given come from one cache shared by the whole process.
 */
#include "perf_testing.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "analysis/analyse_func.h"
#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/port_model.h"
#include "support/loaded.h"
#include "support/run.h"

namespace qelt::test {

namespace {

// One model per name and kind, made on the test fixture's target and kept
// for the whole test run; with `measured` false its measured tables are
// dropped, and with them what it borrows from another row.
const cpu_model& cached_cpu(std::string_view name, bool measured) {
  // Held by pointer in a static map that drops nothing, so references already handed out survive
  // later insertions.
  static std::map<std::pair<std::string, bool>, std::unique_ptr<cpu_model>> models;
  auto key = std::pair{std::string(name), measured};
  auto it = models.find(key);
  if (it != models.end()) return *it->second;
  const binary* bin = load_fixture("pf_loops.o");
  // The return type is a reference, so without a model there is nothing to hand back.
  if (bin == nullptr) std::abort();
  auto m = make_cpu(*bin->target, name);
  if (!m.ok()) {
    ADD_FAILURE() << m.status();
    std::abort();
  }
  if (!measured) {
    (*m)->forms = nullptr;
    (*m)->borrowed_forms = nullptr;
    (*m)->borrows_from = nullptr;
  }
  return *models.emplace(std::move(key), *std::move(m)).first->second;
}

}  // namespace

const cpu_model& test_cpu(std::string_view name) { return cached_cpu(name, true); }

const cpu_model& llvm_only_cpu(std::string_view name) { return cached_cpu(name, false); }

costed costed_function(std::string_view name, const cpu_model& cpu, std::string_view fixture) {
  costed c;
  const binary* bin = load_fixture(std::string(fixture));
  if (bin == nullptr) return c;
  c.f = analysed(*bin, name);
  if (!c.f) return c;
  // One region of every index: three instructions give {0, 1, 2}.
  std::vector<uint32_t> all(c.f->insns.size());
  std::iota(all.begin(), all.end(), 0u);
  c.units = make_units(*c.f, all, {});
  c.sched = build_sched_infos(*c.f, cpu);
  return c;
}

unit_estimate first_unit_estimate(std::string_view name, const cpu_model& cpu,
                                  std::string_view fixture) {
  costed c = costed_function(name, cpu, fixture);
  // Checked before units[0] is read below.
  if (!c.f || c.units.empty()) {
    ADD_FAILURE() << name << ": no unit";
    return {};
  }
  const port_model pm = make_port_model(cpu);
  return estimate(*c.f, c.units[0], cpu, pm, c.sched);
}

path_estimate first_unit_path(std::string_view name, const cpu_model& cpu,
                              std::string_view fixture) {
  const unit_estimate ue = first_unit_estimate(name, cpu, fixture);
  // EXPECT, not ASSERT: gtest's fatal macros need a function returning void.
  EXPECT_TRUE(ue.status.ok()) << ue.status;
  EXPECT_FALSE(ue.paths.empty()) << name;
  return ue.paths.empty() ? path_estimate{} : ue.paths[0];
}

}  // namespace qelt::test
