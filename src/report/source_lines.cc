#include "report/source_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "binary/func.h"
#include "core/absl_view.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"
#include "report/text.h"

namespace qelt {

namespace {

// The paths come from an untrusted binary: only a regular file of bounded
// size is read. O_NONBLOCK keeps the open of a FIFO from waiting for a
// writer; the type is checked on the opened descriptor, so the file cannot
// be swapped between the check and the read.
std::optional<std::string> read_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<uint64_t>(st.st_size) <= max_source_file_bytes) {
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    bool ok = true;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;  // the file shrank: keep what was there
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    if (ok) text = std::move(data);
  }
  ::close(fd);
  return text;
}

using source_cache = absl::flat_hash_map<std::string, std::vector<std::string>>;

source_cache& the_cache() {
  static source_cache* cache = new source_cache();  // lives until the process ends
  return *cache;
}

}  // namespace

std::span<const std::string> source_file_lines(const std::string& path) {
  source_cache& cache = the_cache();
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  std::vector<std::string>& lines = cache[path];
  if (std::optional<std::string> text = read_regular_file(path)) {
    for (absl::string_view piece : absl::StrSplit(*text, '\n'))
      lines.emplace_back(from_absl(absl::StripAsciiWhitespace(piece)));
  }
  return lines;
}

void print_source_step(llvm::raw_ostream& out, const func& f, uint64_t address,
                       std::optional<source_line>& previous) {
  std::optional<source_line> s = source_frames(f, address);
  if (!s) return;
  if (previous && previous->file == s->file && previous->function == s->function &&
      previous->line == s->line)
    return;
  if (!previous || previous->function != s->function)
    write_coloured(out, llvm::raw_ostream::MAGENTA, false,
                   "      ⤷ " + visible(s->function) + "\n");
  std::string file_name = llvm::sys::path::filename(s->file).str();
  write_coloured(out, llvm::raw_ostream::GREEN, false,
                 "      " + visible(file_name) + ":" + std::to_string(s->line) + "  ");
  std::span<const std::string> lines = source_file_lines(s->file);
  std::string_view text;
  if (s->line >= 1 && s->line <= lines.size()) text = lines[s->line - 1];
  write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false, visible_elided(text, 90) + "\n");
  previous = std::move(s);
}

}  // namespace qelt
