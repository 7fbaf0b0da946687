// Keys and lookups on many threads at once (they share the target's printer
// and the CPU's measured table) give the same results as on one. Built into
// a ThreadSanitizer configuration by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "analysis/perf/form_key.h"
#include "support/form_checks.h"
#include "binary/machine/cpu.h"
#include "support/loaded.h"

namespace qelt {
namespace {

std::string describe(const cpu_model& cpu, const target& t, const insn& i) {
  std::string out = form_name(t, i.inst.mcinst()).key;
  if (auto m = lookup_form(cpu, t, i.inst.mcinst())) {
    out += " uops=" + std::to_string(m->used->uops);
    for (const latency_edge& e : m->edges)
      out += " " + std::to_string(e.src) + ">" + std::to_string(e.dst) + ":" + std::to_string(e.cycles);
    for (unsigned u : m->dep_breaking) out += " !" + std::to_string(u);
  }
  return out;
}

TEST(FormThreads, EightThreadsMatchOne) {
  ASSERT_SET_UP(const binary& bin, test::load_fixture("perf_form_keys.o"));
  const target& t = *bin.target;
  auto f = test::decode_named(bin, "keys");
  ASSERT_NE(f, nullptr);
  auto cpu = make_cpu(t, "skylake-avx512");
  ASSERT_TRUE(cpu.ok());
  const size_t n = f->insns.size();
  std::vector<std::string> one(n);
  for (size_t k = 0; k < n; ++k) one[k] = describe(**cpu, t, f->insns[k]);

  constexpr int rounds = 20;
  std::vector<std::string> many(n * rounds);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < many.size();)
      many[k] = describe(**cpu, t, f->insns[k % n]);
  };
  {
    std::vector<std::jthread> pool;
    for (int w = 1; w < 8; ++w) pool.emplace_back(work);
    work();
  }
  for (size_t k = 0; k < many.size(); ++k) ASSERT_EQ(many[k], one[k % n]) << k;
}

}  // namespace
}  // namespace qelt
