#include "report/source_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/run.h"

namespace qelt {
namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const file_lines& l) {
  std::vector<std::string> out;
  for (size_t k = 0; k < l.count(); ++k) out.emplace_back(l.line(k));
  return out;
}

std::vector<std::string> lines_of(const std::string& path) { return lines_of(source_file_lines(path)); }

std::vector<std::string> lines_of(source_cache& cache, const std::string& path) {
  return lines_of(cached_file_lines(cache, path));
}

// The bytes the cache holds for the file at `path` once it has read it.
uint64_t split_bytes(source_cache& cache, const std::string& path) {
  const uint64_t before = cache.held;
  cached_file_lines(cache, path);
  return cache.held - before;
}

TEST(SourceLines, LinesStrippedAndReadOnce) {
  const std::string dir = test::fresh_temp_dir("qelt_src");
  const std::string path = dir + "/a.c";
  write_file(path, "int f() {\r\n    return 1;\n\n\t}\n");
  std::vector<std::string> want = {"int f() {", "return 1;", "", "}", ""};
  EXPECT_EQ(lines_of(path), want);
  // Changed on disk: the run keeps what it read first.
  write_file(path, "changed\n");
  EXPECT_EQ(lines_of(path), want);
  EXPECT_TRUE(lines_of(dir + "/missing.c").empty());
}

// Why a file could not be read is told once, on the first ask after the
// lookup that failed; a readable file has nothing to tell.
TEST(SourceLines, ReadFailureIsToldOnce) {
  const std::string dir = test::fresh_temp_dir("qelt_src");
  source_cache cache;
  write_file(dir + "/a.c", "int a;\n");
  cached_file_lines(cache, dir + "/a.c");
  EXPECT_EQ(take_read_failure(cache, dir + "/a.c"), std::nullopt);
  const std::string gone = dir + "/gone.c";
  EXPECT_EQ(take_read_failure(cache, gone), std::nullopt);  // not looked up yet
  cached_file_lines(cache, gone);
  cached_file_lines(cache, gone);
  EXPECT_EQ(take_read_failure(cache, gone), "No such file or directory");
  EXPECT_EQ(take_read_failure(cache, gone), std::nullopt);
  cached_file_lines(cache, gone);
  EXPECT_EQ(take_read_failure(cache, gone), std::nullopt);
  cached_file_lines(cache, dir);
  EXPECT_EQ(take_read_failure(cache, dir), "not a regular file");
}

// Paths come from the binary under analysis: a FIFO (whose open would wait
// for a writer), a directory or a device is no source file.
TEST(SourceLines, OnlyRegularFilesAreRead) {
  const std::string dir = test::fresh_temp_dir("qelt_src");
  const std::string fifo = dir + "/pipe.c";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(lines_of(fifo).empty());
  EXPECT_TRUE(lines_of(dir).empty());
  EXPECT_TRUE(lines_of("/dev/zero").empty());
  EXPECT_TRUE(lines_of("/dev/tty").empty());
}

TEST(SourceLines, FilesAboveTheCapAreNotRead) {
  const std::string dir = test::fresh_temp_dir("qelt_src");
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

// A file named through several paths is read and kept once: the cache keys
// by the file, not by the spelling.
TEST(SourceLines, OneFileWhateverItsSpelling) {
  const std::string dir = test::fresh_temp_dir("qelt_src");
  const std::string path = dir + "/a.c";
  write_file(path, "x\ny\n");
  ASSERT_EQ(::symlink(path.c_str(), (dir + "/link.c").c_str()), 0);
  source_cache cache;
  const std::vector<std::string> want = {"x", "y", ""};
  EXPECT_EQ(lines_of(cache, path), want);
  EXPECT_EQ(lines_of(cache, dir + "/./a.c"), want);
  // Changed in place: a spelling not seen before still finds what was read.
  write_file(path, "changed\n");
  EXPECT_EQ(lines_of(cache, dir + "/link.c"), want);
  EXPECT_EQ(cache.paths.size(), 3u);
  EXPECT_EQ(cache.files.size(), 1u);
  // A path that named nothing readable stays without lines.
  EXPECT_TRUE(lines_of(cache, dir + "/b.c").empty());
  write_file(dir + "/b.c", "late\n");
  EXPECT_TRUE(lines_of(cache, dir + "/b.c").empty());
}

// Past its capacity the cache drops the files used longest ago and reads
// them again when they are asked for; the newest file stays, however large.
TEST(SourceLines, CacheStaysWithinItsCapacity) {
  const std::string dir = test::fresh_temp_dir("qelt_src");
  const std::string a = dir + "/a.c", b = dir + "/b.c", c = dir + "/c.c", big = dir + "/big.c";
  for (const std::string& p : {a, b, c}) write_file(p, std::string(30, 'v') + "\n");
  write_file(big, std::string(500, 'w'));
  source_cache cache;
  const uint64_t one = split_bytes(cache, a);
  cache.capacity = 2 * one;
  lines_of(cache, b);
  EXPECT_EQ(cache.files.size(), 2u);
  lines_of(cache, a);  // a is now the more recent of the two
  lines_of(cache, c);  // drops b
  EXPECT_EQ(cache.files.size(), 2u);
  EXPECT_LE(cache.held, cache.capacity);
  write_file(b, "again\n");
  write_file(a, "not read again\n");
  EXPECT_EQ(lines_of(cache, a), (std::vector<std::string>{std::string(30, 'v'), ""}));
  EXPECT_EQ(lines_of(cache, b), (std::vector<std::string>{"again", ""}));
  EXPECT_EQ(lines_of(cache, big), std::vector<std::string>{std::string(500, 'w')});
  EXPECT_EQ(cache.files.size(), 1u);
  EXPECT_GT(cache.held, cache.capacity);
}

}  // namespace
}  // namespace qelt
