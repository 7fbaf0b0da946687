// What the callees of a binary write, found by many workers at once: each
// worker analyses every function, starting at a place of its own, so that
// functions are decoded for their callers while their own analysis runs
// elsewhere. Every record and every analysed function must be those of one
// worker alone.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/analyse_func.h"
#include "analysis/callee_writes.h"
#include "binary/decode/decode.h"
#include "core/fmt.h"
#include "support/insn_text.h"
#include "support/loaded.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

// Per function symbol: what callee_clobbers gives at its start, then each
// instruction's definitions and what is live after it.
std::vector<std::string> records(const binary& bin, const std::vector<std::unique_ptr<func>>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) {
    const std::optional<reg_set> w = callee_clobbers(test::caches_of(bin), f->section, f->lo);
    std::string r = f->name + ": " + (w ? test::units_text(bin, *w) : "?");
    for (const insn& in : f->insns)
      r += qelt::format(" | {} / {}", test::units_text(bin, in.defs),
                        test::units_text(bin, in.live_after));
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::unique_ptr<func>> decode_all(const binary& bin) {
  std::vector<std::unique_ptr<func>> out;
  for (const symbol& s : bin.symbols)
    if (s.is_function && s.size > 0)
      out.push_back(decode_func(bin, s.section, s.address, s.address + s.size, s.name, false));
  return out;
}

TEST(CalleeThreads, SameRecordsAsOneWorker) {
  const std::pair<const char*, size_t> fixtures[] = {{"an_local_calls.o", 17},
                                                     {"an_local_calls_gcc.o", 2}};
  for (const auto& [fixture, functions] : fixtures) {
    SCOPED_TRACE(fixture);
    std::unique_ptr<binary> ref_bin = test::load_fresh(fixture);
    ASSERT_NE(ref_bin, nullptr);
    std::vector<std::unique_ptr<func>> ref = decode_all(*ref_bin);
    for (auto& f : ref) analyse_func(test::caches_of(*ref_bin), *f);
    const std::vector<std::string> expected = records(*ref_bin, ref);
    ASSERT_EQ(expected.size(), functions);

    constexpr size_t workers = 8;
    std::unique_ptr<binary> bin = test::load_fresh(fixture);
    ASSERT_NE(bin, nullptr);
    std::vector<std::vector<std::unique_ptr<func>>> copies(workers);
    for (auto& c : copies) c = decode_all(*bin);
    {
      std::vector<std::jthread> pool;
      for (size_t w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
          std::vector<std::unique_ptr<func>>& mine = copies[w];
          for (size_t k = 0; k < mine.size(); ++k)
            analyse_func(test::caches_of(*bin), *mine[(k + w * 3) % mine.size()]);
        });
    }
    for (const auto& c : copies) EXPECT_EQ(records(*bin, c), expected);
  }
}

}  // namespace
}  // namespace qelt
