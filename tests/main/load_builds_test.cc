// Loading the builds of a run: a file named twice is mapped once, and its
// second build is the same as its first.
#include "main/run/load_builds.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "binary/object/binary.h"
#include "support/run.h"

namespace qelt {
namespace {

TEST(LoadBuilds, FileNamedTwiceIsMappedOnce) {
  const std::string many = test::fixture("drv_many.o");
  const std::string other = test::fixture("drv_json.o");
  auto loaded = load_builds(std::vector<std::string>{many, other, many});
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  const std::vector<std::unique_ptr<binary>>& b = *loaded;
  ASSERT_EQ(b.size(), 3u);
  // The third build reads the first one's bytes; the second has its own.
  EXPECT_EQ(b[2]->buffer->getBufferStart(), b[0]->buffer->getBufferStart());
  EXPECT_NE(b[1]->buffer->getBufferStart(), b[0]->buffer->getBufferStart());
  EXPECT_EQ(b[2]->file_path, many);
  // Its records are those of the first, and its names views of those bytes.
  ASSERT_EQ(b[2]->symbols.size(), b[0]->symbols.size());
  ASSERT_FALSE(b[2]->symbols.empty());
  const llvm::StringRef bytes = b[0]->buffer->getBuffer();
  for (size_t k = 0; k < b[0]->symbols.size(); ++k) {
    const symbol& x = b[0]->symbols[k];
    const symbol& y = b[2]->symbols[k];
    EXPECT_EQ(y.name, x.name);
    EXPECT_EQ(y.demangled, x.demangled);
    EXPECT_EQ(y.address, x.address);
    EXPECT_EQ(y.size, x.size);
    EXPECT_EQ(y.name.data(), x.name.data());
    EXPECT_TRUE(y.name.data() >= bytes.begin() && y.name.data() + y.name.size() <= bytes.end());
  }
  EXPECT_NE(b[2].get(), b[0].get());

  // A file that does not load gives its error once, for either naming.
  const std::string missing = test::fixture("no_such_file.o");
  auto once = load_builds(std::vector<std::string>{missing});
  auto twice = load_builds(std::vector<std::string>{missing, missing});
  ASSERT_FALSE(once.ok());
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.status(), once.status());
}

}  // namespace
}  // namespace qelt
