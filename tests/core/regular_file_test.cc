// The guarded open of files named by untrusted inputs: which files are
// refused, with which code, and the identity that tells files apart.
#include "core/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace qelt {
namespace {

TEST(RegularFile, RefusesWhatIsNoRegularFileWithinTheCap) {
  const std::string dir = test::fresh_temp_dir("qelt_file");
  const std::string fifo = dir + "/pipe", file = dir + "/f";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(file, std::ios::binary) << "12345";
  struct row {
    std::string path;
    uint64_t cap;
    absl::StatusCode code;
    std::string message;
  };
  const row rows[] = {
      {dir + "/missing", 100, absl::StatusCode::kNotFound, "No such file or directory"},
      {file + "/below", 100, absl::StatusCode::kNotFound, "Not a directory"},
      {dir, 100, absl::StatusCode::kFailedPrecondition, "not a regular file"},
      {fifo, 100, absl::StatusCode::kFailedPrecondition, "not a regular file"},  // no wait
      {"/dev/zero", 100, absl::StatusCode::kFailedPrecondition, "not a regular file"},
      {file, 4, absl::StatusCode::kOutOfRange, "larger than 4 bytes"},
      {file, 5, absl::StatusCode::kOk, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    absl::StatusOr<regular_file> f = open_regular_file(r.path, r.cap);
    EXPECT_EQ(f.status().code(), r.code);
    EXPECT_EQ(std::string(f.status().message()), r.message);
  }
}

TEST(RegularFile, ReadsTheFileAndKnowsItWhateverItsName) {
  const std::string dir = test::fresh_temp_dir("qelt_file");
  const std::string file = dir + "/f", link = dir + "/hard", other = dir + "/g";
  std::ofstream(file, std::ios::binary) << "text\n";
  std::ofstream(other, std::ios::binary) << "text\n";
  ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
  absl::StatusOr<regular_file> a = open_regular_file(file, 100);
  absl::StatusOr<regular_file> b = open_regular_file(dir + "/./hard", 100);
  absl::StatusOr<regular_file> c = open_regular_file(other, 100);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(read_whole(*a), "text\n");
  EXPECT_EQ(a->identity, b->identity);
  EXPECT_NE(a->identity, c->identity);
  // The descriptor moves with the record and is closed once.
  regular_file moved = *std::move(a);
  EXPECT_EQ(read_whole(moved), "text\n");
}

}  // namespace
}  // namespace qelt
