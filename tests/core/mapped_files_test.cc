// A mapped input that shrinks while it is read ends the run with its message
// and status 2, not with SIGBUS.
#include "core/mapped_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/run.h"

namespace qelt {
namespace {

// Maps the file at `path` (`size` bytes), notes the mapping under `name`,
// truncates the file and reads the mapping's last byte.
void read_after_truncation(const std::string& path, size_t size, const std::string& name,
                           bool note) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) std::abort();
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) std::abort();
  if (note) note_mapped_file(data, size, name);
  if (::ftruncate(fd, 0) != 0) std::abort();
  volatile const char* bytes = static_cast<const char*>(data);
  [[maybe_unused]] char c = bytes[size - 1];
  std::_Exit(0);  // not reached
}

TEST(MappedFilesDeathTest, ShrunkFileEndsWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = test::fresh_temp_dir("qelt_mapped");
  const std::string path = dir + "/input.o";
  const size_t size = 1 << 16;
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  // Another mapping noted first must not take the message.
  static const char other[64] = {};
  EXPECT_EXIT(
      {
        note_mapped_file(other, sizeof other, "other.o");
        read_after_truncation(path, size, "input.o", true);
      },
      ::testing::ExitedWithCode(2), "^qelt: input\\.o: file changed while being read\n$");
  // A SIGBUS outside every noted mapping still ends with the message.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  EXPECT_EXIT(
      {
        note_mapped_file(other, sizeof other, "other.o");
        read_after_truncation(path, size, "input.o", false);
      },
      ::testing::ExitedWithCode(2), "^qelt: an input file changed while being read\n$");
}

}  // namespace
}  // namespace qelt
