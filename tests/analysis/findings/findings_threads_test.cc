// Findings of shared regions on many threads at once, as the third analysis
// phase runs them: every call writes only its own result and reads the
// shared function, region and CPU models.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "analysis/findings/findings.h"
#include "support/findings_testing.h"

namespace qelt {
namespace {

// Keeps the list's order, so findings that come out reordered fail the comparison too; address and
// severity are left out of it.
std::string flat(const std::vector<finding>& v) {
  std::string out;
  for (const finding& x : v) out += std::string(x.id) + " " + x.message + "\n";
  return out;
}

TEST(FindingsThreads, SharedRegionsAndCpus) {
  const char* names[] = {"fd_cvt", "fd_vpermd", "pr_mov16", "mr_round", "rm_reverse"};
  const char* cpus[] = {"skylake", "znver4", "znver5", "alderlake", "icelake-client", "haswell"};
  std::vector<region_analysis> regions;
  for (const char* n : names) regions.push_back(test::region_of(test::fixture_func("fi_deps.o", n)));
  std::vector<std::unique_ptr<cpu_model>> models;
  for (const char* c : cpus) models.push_back(test::cpu_named(*regions[0].func, c));

  struct item {
    size_t region, cpu;
  };
  // 5 regions × 6 models × 4 repeats make 120 items; a pair's repeats are adjacent, so threads are
  // likely to share one region and model at the same moment.
  std::vector<item> items;
  for (size_t r = 0; r < regions.size(); ++r)
    for (size_t c = 0; c < models.size(); ++c)
      for (int rep = 0; rep < 4; ++rep) items.push_back({r, c});

  // Computed on one thread before the pool starts, as the reference.
  std::vector<std::string> expected;
  for (const item& it : items)
    expected.push_back(flat(test::findings_on(regions[it.region], *models[it.cpu])));

  // Filled completely beforehand: growing the vector while workers hold references into it would
  // invalidate them.
  std::vector<cpu_result> results;
  for (const item& it : items)
    results.push_back(test::plain_result(regions[it.region], *models[it.cpu]));
  // Each fetch_add yields a distinct index, so no two workers write one result.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t k; (k = next.fetch_add(1)) < items.size();)
      build_findings(regions[items[k].region], results[k]);
  };
  {
    // The jthreads join at the end of this block, before the results are read.
    std::vector<std::jthread> pool;
    for (int t = 0; t < 7; ++t) pool.emplace_back(worker);
    worker();
  }
  for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(flat(results[k].findings), expected[k]) << k;
}

}  // namespace
}  // namespace qelt
