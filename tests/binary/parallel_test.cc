// Decoding on many threads at once gives byte-identical results to decoding
// on one. Built into a ThreadSanitizer configuration by CI.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "binary/decode/decode.h"
#include "support/insn_text.h"
#include "support/loaded.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

using test::describe;
using test::load_fixture;

std::string render(const binary& bin, const symbol& s, bool att) {
  auto f = decode_func(bin, s.section, s.address, s.address + s.size, s.name, att);
  std::string out = f->demangled + "\n";
  for (const insn& i : f->insns) out += describe(bin, i) + "\n";
  return out;
}

// Decodes every function `rounds` times over, on `threads` threads taking
// the next item from a shared counter; each item writes only its own slot.
std::vector<std::string> decode_all(const binary& bin, unsigned threads, int rounds, bool att) {
  std::vector<const symbol*> fns;
  for (const symbol& s : bin.symbols)
    if (s.is_function) fns.push_back(&s);
  const size_t items = fns.size() * rounds;
  std::vector<std::string> out(items);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < items;) out[k] = render(bin, *fns[k % fns.size()], att);
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  pool.clear();
  return out;
}

TEST(ParallelDecode, SixteenThreadsMatchOne) {
  for (const char* fx : {"dec_many.o", "dec_facts.o", "dec_decode.o"}) {
    for (bool att : {false, true}) {
      SCOPED_TRACE(std::string(fx) + (att ? " att" : " intel"));
      ASSERT_SET_UP(const binary& bin, load_fixture(fx));
      std::vector<std::string> one = decode_all(bin, 1, 1, att);
      ASSERT_GT(one.size(), 3u);
      std::vector<std::string> many = decode_all(bin, 16, 4, att);
      ASSERT_EQ(many.size(), one.size() * 4);
      for (size_t k = 0; k < many.size(); ++k) ASSERT_EQ(many[k], one[k % one.size()]) << k;
    }
  }
}

}  // namespace
}  // namespace qelt
