#include "main/flagfiles.h"

#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "core/regular_file.h"

namespace qelt {

namespace {

constexpr size_t max_depth = 32;
constexpr size_t max_files = 1000;

// The value of a --flagfile argument at args[k] (both "--flagfile=V" and
// "--flagfile V", with one or two dashes); advances k past a separate value.
std::optional<std::string> flagfile_value(const std::vector<std::string>& args, size_t& k) {
  std::string_view a = args[k];
  if (a.starts_with("--"))
    a.remove_prefix(2);
  else if (a.starts_with("-"))
    a.remove_prefix(1);
  else
    return std::nullopt;
  if (!a.starts_with("flagfile")) return std::nullopt;
  a.remove_prefix(8);
  if (a.starts_with("=")) return std::string(a.substr(1));
  if (!a.empty() || k + 1 >= args.size()) return std::nullopt;
  return args[++k];
}

struct walk {
  // Identity of each file on the current chain.
  std::vector<file_identity> chain;
  size_t files = 0;
  std::optional<std::string> problem;

  void arguments(const std::vector<std::string>& args, bool command_line) {
    for (size_t k = 0; k < args.size() && !problem; ++k) {
      if (command_line && args[k] == "--") return;
      std::optional<std::string> value = flagfile_value(args, k);
      if (!value) continue;
      for (absl::string_view name : absl::StrSplit(*value, ',', absl::SkipEmpty())) {
        file(std::string(name));
        if (problem) return;
      }
    }
  }

  void file(const std::string& name) {
    // Abseil would wait for ever on a FIFO without a writer and read a
    // device such as /dev/zero until memory runs out: a flagfile must be a
    // regular file of sensible size, as a binary must be a regular file.
    absl::StatusOr<regular_file> opened = open_regular_file(name, max_flagfile_bytes);
    if (!opened.ok()) {
      const absl::StatusCode code = opened.status().code();
      // Abseil reports a file that is not there or may not be read.
      if (code == absl::StatusCode::kNotFound || code == absl::StatusCode::kPermissionDenied) return;
      problem = "--flagfile: " + name + ": " + std::string(opened.status().message());
      return;
    }
    const file_identity id = opened->identity;
    for (const file_identity& seen : chain) {
      if (seen == id) {
        problem = "--flagfile: " + name + " includes itself";
        return;
      }
    }
    if (chain.size() >= max_depth) {
      problem = "--flagfile: " + name + ": flagfiles nested more than 32 deep";
      return;
    }
    if (++files > max_files) {
      problem = "--flagfile: more than 1000 flagfiles to read";
      return;
    }
    std::optional<std::string> text_read = read_whole(*opened);
    if (!text_read) return;  // Abseil reports it
    // Abseil's rules: blank lines and "#" comments are skipped, every other
    // line is one argument.
    std::vector<std::string> args;
    for (absl::string_view line : absl::StrSplit(*text_read, '\n')) {
      absl::string_view text = absl::StripAsciiWhitespace(line);
      if (text.empty() || text[0] == '#') continue;
      args.emplace_back(text);
    }
    chain.push_back(id);
    arguments(args, /*command_line=*/false);
    chain.pop_back();
  }
};

}  // namespace

std::optional<std::string> flagfile_problem(int argc, char** argv) {
  walk w;
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  w.arguments(args, /*command_line=*/true);
  return w.problem;
}

}  // namespace qelt
