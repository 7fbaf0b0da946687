// The source lines interleaved into a --source listing, and the run-wide
// cache of source files they come from.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "binary/dwarf/dwarf.h"
#include "core/regular_file.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct dwarf_reader;
struct func;

// Files larger than this are not read: their lines show empty texts.
inline constexpr uint64_t max_source_file_bytes = 64ull << 20;
// What the run's cache keeps of all files together (see source_cache).
inline constexpr uint64_t source_cache_bytes = 256ull << 20;

// The lines of one file, whitespace stripped at both ends, one after the
// other in one buffer: line k (from 0) is text[starts[k], starts[k + 1]).
struct file_lines {
  std::string text;
  std::vector<uint32_t> starts;  // one more than the lines; empty for none

  size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
  std::string_view line(size_t k) const {
    return std::string_view(text).substr(starts[k], starts[k + 1] - starts[k]);
  }
  // What the record holds in memory, about.
  uint64_t bytes() const { return text.capacity() + starts.capacity() * sizeof(uint32_t); }
};

// Source files by the paths that name them. A file is read once however
// many spellings name it (foo.c, ./foo.c, a link to it): the lines are kept
// by the file's identity, and a file changed on disk after it was read keeps
// the lines read first. A path that named no readable file is not tried
// again. What is kept stays within `capacity` bytes: past it the files used
// longest ago are dropped, and read again should they be asked for; the file
// asked for last is always kept, however large. (A run keeps far less
// source than that, so its listings show what the first read found.)
struct source_cache {
  struct entry {
    file_lines lines;
    std::list<file_identity>::iterator use;  // its place in `recent`
  };
  uint64_t capacity = source_cache_bytes;
  uint64_t held = 0;  // bytes() of every entry
  absl::flat_hash_map<std::string, std::optional<file_identity>> paths;
  // Why the paths that named no readable file could not be read, until
  // take_read_failure has told it.
  absl::flat_hash_map<std::string, std::string> failures;
  absl::flat_hash_map<file_identity, entry> files;
  std::list<file_identity> recent;  // most recently used first
};

// The lines of the file at `path` in `cache`, read when the cache does not
// hold them. A path that cannot be read, is not a regular file or exceeds
// max_source_file_bytes has no lines. The reference is valid until the next
// lookup in the same cache.
const file_lines& cached_file_lines(source_cache& cache, const std::string& path);

// Why the file at `path` could not be read ("No such file or directory",
// "not a regular file", "larger than N bytes"), on the first call after the
// lookup that failed; nullopt for a readable file and on every later call,
// so that a run says it once.
std::optional<std::string> take_read_failure(source_cache& cache, const std::string& path);

// The lines of `path` in the run's cache.
const file_lines& source_file_lines(const std::string& path);

// Before the instruction at `address`: when its source line differs from
// `previous`, writes the line (and, on the first line of a listing or a
// change of function, the function's name) and makes it the previous line.
// The first line of a file that cannot be read says, in place of its text,
// which file and why; its later lines show no text.
// `dw` is the DWARF reader of f's binary; without one (null) nothing is
// written.
void print_source_step(llvm::raw_ostream& out, const dwarf_reader* dw, const func& f,
                       uint64_t address, std::optional<source_line>& previous);

}  // namespace qelt
