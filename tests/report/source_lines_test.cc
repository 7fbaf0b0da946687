#include "report/source_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qelt {
namespace {

std::string temp_dir() {
  std::string dir = ::testing::TempDir() + "qelt_src_XXXXXX";
  std::vector<char> buf(dir.begin(), dir.end());
  buf.push_back('\0');
  EXPECT_NE(::mkdtemp(buf.data()), nullptr);
  return buf.data();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::span<const std::string> l = source_file_lines(path);
  return {l.begin(), l.end()};
}

TEST(SourceLines, LinesStrippedAndReadOnce) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/a.c";
  write_file(path, "int f() {\r\n    return 1;\n\n\t}\n");
  std::vector<std::string> want = {"int f() {", "return 1;", "", "}", ""};
  EXPECT_EQ(lines_of(path), want);
  // Changed on disk: the run keeps what it read first.
  write_file(path, "changed\n");
  EXPECT_EQ(lines_of(path), want);
  EXPECT_TRUE(lines_of(dir + "/missing.c").empty());
}

// Paths come from the binary under analysis: a FIFO (whose open would wait
// for a writer), a directory or a device is no source file.
TEST(SourceLines, OnlyRegularFilesAreRead) {
  const std::string dir = temp_dir();
  const std::string fifo = dir + "/pipe.c";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(lines_of(fifo).empty());
  EXPECT_TRUE(lines_of(dir).empty());
  EXPECT_TRUE(lines_of("/dev/zero").empty());
  EXPECT_TRUE(lines_of("/dev/tty").empty());
}

TEST(SourceLines, FilesAboveTheCapAreNotRead) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/huge.c";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first line\n", f);
    // A sparse file just above the cap: no disk space, one seek.
    ASSERT_EQ(::ftruncate(::fileno(f), off_t(max_source_file_bytes) + 1), 0);
    std::fclose(f);
  }
  EXPECT_TRUE(lines_of(path).empty());
}

}  // namespace
}  // namespace qelt
