// The stack-variable lookup runs on worker threads: many threads asking at
// once, the first of them creating the binary's DWARF context, must see the
// answers one thread alone gets.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "binary/object/binary.h"
#include "binary/dwarf/dwarf.h"
#include "binary/decode/func.h"
#include "binary/dwarf/stack_vars.h"
#include "support/loaded.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::func_of;
using test::load_fresh;

std::string text(const std::optional<frame_vars>& fv) {
  if (!fv) return "none";
  std::string out = std::to_string(fv->base);
  for (const stack_var& v : fv->vars)
    out += " " + std::to_string(v.offset) + ":" + std::to_string(v.size);
  return out;
}

struct fixture_names {
  std::string fixture;
  std::vector<std::string> names;
};

// Each thread's answers for every function of fresh copies of `fixtures`,
// asked 20 rounds over, every thread starting at another function. With
// `prepare` the calling thread makes the DWARF contexts first, as the driver
// does before its pools; without it, whichever thread comes first makes them.
std::vector<std::vector<std::string>> concurrent_answers(const std::vector<fixture_names>& fixtures,
                                                         bool prepare) {
  std::vector<std::unique_ptr<binary>> bins;
  std::vector<func> funcs;
  for (const fixture_names& fx : fixtures) {
    std::unique_ptr<binary> b = load_fresh(fx.fixture);
    if (!b) return {};
    if (prepare) prepare_dwarf(test::dwarf_of(*b), /*index_subprograms=*/true);
    bins.push_back(std::move(b));
    for (const std::string& n : fx.names) funcs.push_back(func_of(*bins.back(), n));
  }

  constexpr int threads = 8, rounds = 20;
  std::vector<std::vector<std::string>> got(threads);
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < threads) std::this_thread::yield();
        for (int r = 0; r < rounds; ++r)
          for (size_t i = 0; i < funcs.size(); ++i) {
            size_t k = (i + size_t(t)) % funcs.size();
            std::string s = text(stack_variables(test::dwarf_of(funcs[k]), funcs[k]));
            if (r == 0) got[t].resize(funcs.size());
            got[t][k] = s;
          }
      });
  }
  return got;
}

TEST(StackVariablesThreads, ConcurrentLookupsMatchSerialOnes) {
  const std::vector<std::string> names = {"locals", "inl_user", "sink", "main"};
  const std::vector<fixture_names> fixtures = {
      {"dw_clang5.o", names}, {"dw_gcc_zlib.o", names}, {"dw_clang_fs.o", names},
      // No DWARF at all: once that is known, lookups take no lock.
      {"bin_syms.o", {"first", "second"}}};

  // Expected answers from a separately loaded copy of each binary.
  std::vector<std::string> want;
  for (const fixture_names& fx : fixtures) {
    std::unique_ptr<binary> b = load_fresh(fx.fixture);
    ASSERT_NE(b, nullptr);
    for (const std::string& n : fx.names) want.push_back(text(stack_variables(test::dwarf_of(func_of(*b, n)), func_of(*b, n))));
  }
  EXPECT_EQ(want.back(), "none");

  for (bool prepare : {false, true}) {
    std::vector<std::vector<std::string>> got = concurrent_answers(fixtures, prepare);
    ASSERT_EQ(got.size(), 8u);
    for (size_t t = 0; t < got.size(); ++t)
      EXPECT_EQ(got[t], want) << "thread " << t << (prepare ? ", prepared" : "");
  }
}

}  // namespace
}  // namespace qelt
