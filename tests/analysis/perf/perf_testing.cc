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

const cpu_model& test_cpu(std::string_view name) {
  static std::map<std::string, std::unique_ptr<cpu_model>, std::less<>> models;
  auto it = models.find(name);
  if (it != models.end()) return *it->second;
  const binary* bin = load_fixture("pf_loops.o");
  if (bin == nullptr) std::abort();
  auto m = make_cpu(*bin->target, name);
  if (!m.ok()) {
    ADD_FAILURE() << m.status();
    std::abort();
  }
  return *models.emplace(std::string(name), *std::move(m)).first->second;
}

const cpu_model& llvm_only_cpu(std::string_view name) {
  static std::map<std::string, std::unique_ptr<cpu_model>, std::less<>> models;
  auto it = models.find(name);
  if (it != models.end()) return *it->second;
  const binary* bin = load_fixture("pf_loops.o");
  if (bin == nullptr) std::abort();
  auto m = make_cpu(*bin->target, name);
  if (!m.ok()) {
    ADD_FAILURE() << m.status();
    std::abort();
  }
  (*m)->forms = nullptr;
  return *models.emplace(std::string(name), *std::move(m)).first->second;
}

costed costed_function(std::string_view name, const cpu_model& cpu) {
  costed c;
  const binary* bin = load_fixture("pf_loops.o");
  if (bin == nullptr) return c;
  c.f = analysed(*bin, name);
  if (!c.f) return c;
  std::vector<uint32_t> all(c.f->insns.size());
  std::iota(all.begin(), all.end(), 0u);
  c.units = make_units(*c.f, all, {});
  c.sched = build_sched_infos(*c.f, cpu);
  return c;
}

unit_estimate first_unit_estimate(std::string_view name, const cpu_model& cpu) {
  costed c = costed_function(name, cpu);
  if (!c.f || c.units.empty()) {
    ADD_FAILURE() << name << ": no unit";
    return {};
  }
  const port_model pm = make_port_model(cpu);
  return estimate(*c.f, c.units[0], cpu, pm, c.sched);
}

}  // namespace qelt::test
