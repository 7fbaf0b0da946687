// The one-time initialisations under concurrent first use (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "binary/machine/bundle.h"
#include "llvm/Support/Compression.h"

namespace qelt {
namespace {

// The LLVM registration must hold when the first targets are made on several
// threads at once; this runs first in its process.
TEST(TargetThreads, ConcurrentFirstMake) {
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] {
        if (make_target(llvm::Triple("x86_64-unknown-linux-gnu"), abi::sysv).ok()) ++ok;
      });
  }
  EXPECT_EQ(ok.load(), 4);
}

std::string frame_of(std::string_view text) {
  llvm::SmallVector<uint8_t, 0> out;
  llvm::compression::zstd::compress(
      llvm::ArrayRef<uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return std::string(out.begin(), out.end());
}

// Concurrent first requests for one code parse its block once and all get
// the same table; concurrent first lookups of one key parse its line once and
// all get the same record.
TEST(TargetThreads, ConcurrentFirstFormTable) {
  auto t = make_target(llvm::Triple("x86_64-unknown-linux-gnu"), abi::sysv);
  ASSERT_TRUE(t.ok());
  const std::string a = "k\t1 1 1 0 -\t\tRr\t\n", b = "j\t1 1 1 0 -\t\t\t\n";
  const std::string fa = frame_of(a), fb = frame_of(b);
  const std::string bundle = "h\nA 0 " + std::to_string(fa.size()) + " " + std::to_string(a.size()) +
                             "\nB " + std::to_string(fa.size()) + " " + std::to_string(fb.size()) +
                             " " + std::to_string(b.size()) + "\n\n" + fa + fb;
  bundle_index index = read_bundle_index(bundle);
  const form_table* got[8] = {};
  const form_record* found[8] = {};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        got[i] = form_table_for(index, **t, i % 2 ? "A" : "B");
        if (got[i]) found[i] = find_form(*got[i], i % 2 ? "k" : "j");
      });
  }
  ASSERT_NE(got[0], nullptr);
  ASSERT_NE(got[1], nullptr);
  ASSERT_NE(found[1], nullptr);
  ASSERT_NE(found[0], nullptr);
  EXPECT_EQ(found[1]->operands.size(), 1u);
  EXPECT_TRUE(found[0]->operands.empty());
  for (int i = 2; i < 8; ++i) {
    EXPECT_EQ(got[i], got[i % 2]) << i;
    EXPECT_EQ(found[i], found[i % 2]) << i;
  }
}

}  // namespace
}  // namespace qelt
