#include "report/source_lines.h"

#include <algorithm>
#include <utility>

#include "absl/strings/ascii.h"
#include "binary/decode/func.h"
#include "core/absl_view.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"
#include "report/text.h"

namespace qelt {

namespace {

static_assert(max_source_file_bytes < (uint64_t{1} << 32), "line starts are 32-bit offsets");

// The lines of `text` split at every newline (the text after the last one
// is a line too, empty when the file ends with a newline), each stripped of
// ASCII whitespace at both ends. The stripped lines are moved to the front
// of the text itself, which is never longer than what it held.
file_lines split_lines(std::string text) {
  file_lines out;
  out.starts.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 2);
  out.starts.push_back(0);
  size_t kept = 0;
  for (size_t at = 0;;) {
    size_t end = text.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line =
        from_absl(absl::StripAsciiWhitespace(to_absl(std::string_view(text).substr(at, end - at))));
    std::copy(line.begin(), line.end(), text.begin() + kept);  // moves left only
    kept += line.size();
    out.starts.push_back(static_cast<uint32_t>(kept));
    if (last) break;
    at = end + 1;
  }
  text.resize(kept);
  text.shrink_to_fit();
  out.text = std::move(text);
  return out;
}

const file_lines& no_lines() {
  static const file_lines* none = new file_lines();
  return *none;
}

// Drops the files used longest ago, all but the newest, until the cache
// fits its capacity.
void trim(source_cache& cache) {
  while (cache.held > cache.capacity && cache.recent.size() > 1) {
    auto it = cache.files.find(cache.recent.back());
    cache.held -= it->second.lines.bytes();
    cache.files.erase(it);
    cache.recent.pop_back();
  }
}

}  // namespace

const file_lines& cached_file_lines(source_cache& cache, const std::string& path) {
  auto [named, first_lookup] = cache.paths.try_emplace(path);
  if (!first_lookup) {
    if (!named->second) return no_lines();  // not readable when first asked for
    if (auto it = cache.files.find(*named->second); it != cache.files.end()) {
      cache.recent.splice(cache.recent.begin(), cache.recent, it->second.use);
      return it->second.lines;
    }
    // Dropped to make room: read again.
  }
  absl::StatusOr<regular_file> file = open_regular_file(path, max_source_file_bytes);
  if (!file.ok()) {
    named->second.reset();
    cache.failures.try_emplace(path, file.status().message());
    return no_lines();
  }
  named->second = file->identity;
  // Another spelling of the path may have read the file already.
  if (auto it = cache.files.find(file->identity); it != cache.files.end()) {
    cache.recent.splice(cache.recent.begin(), cache.recent, it->second.use);
    return it->second.lines;
  }
  std::optional<std::string> text = read_whole(*file);
  if (!text) {
    named->second.reset();
    cache.failures.try_emplace(path, "read error");
    return no_lines();
  }
  cache.recent.push_front(file->identity);
  source_cache::entry& e = cache.files[file->identity];
  e.lines = split_lines(*std::move(text));
  e.use = cache.recent.begin();
  cache.held += e.lines.bytes();
  trim(cache);
  return e.lines;
}

std::optional<std::string> take_read_failure(source_cache& cache, const std::string& path) {
  auto it = cache.failures.find(path);
  if (it == cache.failures.end()) return std::nullopt;
  std::string why = std::move(it->second);
  cache.failures.erase(it);
  return why;
}

namespace {

// The run's one cache, which lives until the process ends. Main thread only.
source_cache& run_source_cache() {
  static source_cache* cache = new source_cache();  // lives until the process ends
  return *cache;
}

}  // namespace

const file_lines& source_file_lines(const std::string& path) {
  return cached_file_lines(run_source_cache(), path);
}

void print_source_step(llvm::raw_ostream& out, const dwarf_reader* dw, const func& f,
                       uint64_t address, std::optional<source_line>& previous) {
  if (dw == nullptr) return;
  std::optional<source_line> s = source_frames(*dw, f, address);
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
  source_cache& cache = run_source_cache();
  const file_lines& lines = cached_file_lines(cache, s->file);
  if (std::optional<std::string> why = take_read_failure(cache, s->file)) {
    // The whole path: the file name alone may not tell which file it was.
    write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                   "(cannot read " + visible(s->file) + ": " + *why + ")\n");
    previous = std::move(s);
    return;
  }
  std::string_view text;
  if (s->line >= 1 && s->line <= lines.count()) text = lines.line(s->line - 1);
  write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false, visible_elided(text, 90) + "\n");
  previous = std::move(s);
}

}  // namespace qelt
