#include "main/flagfiles.h"

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "core/regular_file.h"
#include "report/text.h"

namespace qelt {

namespace {

constexpr size_t max_depth = 32;
constexpr size_t max_files = 1000;

// The flags that name flagfiles: --flagfile itself, and --fromenv and
// --tryfromenv, which read the flags they list from the environment
// (FLAGS_flagfile among them).
enum class generator { flagfile, fromenv, tryfromenv };

struct generator_arg {
  generator kind;
  std::string value;
};

// The generator flag at args[k] with its value (both "--flag=V" and "--flag
// V", with one or two dashes); advances k past a separate value.
std::optional<generator_arg> generator_value(const std::vector<std::string>& args, size_t& k) {
  std::string_view a = args[k];
  if (a.starts_with("--"))
    a.remove_prefix(2);
  else if (a.starts_with("-"))
    a.remove_prefix(1);
  else
    return std::nullopt;
  generator kind;
  if (a.starts_with("flagfile")) {
    kind = generator::flagfile;
    a.remove_prefix(8);
  } else if (a.starts_with("fromenv")) {
    kind = generator::fromenv;
    a.remove_prefix(7);
  } else if (a.starts_with("tryfromenv")) {
    kind = generator::tryfromenv;
    a.remove_prefix(10);
  } else {
    return std::nullopt;
  }
  if (a.starts_with("=")) return generator_arg{kind, std::string(a.substr(1))};
  if (!a.empty() || k + 1 >= args.size()) return std::nullopt;
  return generator_arg{kind, args[++k]};
}

// Abseil's parser gives up on the process at a flagfile line that holds a
// positional argument ("-") or a flag without a name ("--=x", "-=x"); "--"
// alone it reports itself.
bool names_no_flag(std::string_view line) {
  if (line == "-") return true;
  if (line == "--") return false;
  std::string_view name = line.substr(1);
  if (name.starts_with("-")) name.remove_prefix(1);
  return name.empty() || name.front() == '=';
}

struct walk {
  // Identity of each file on the current chain.
  std::vector<file_identity> chain;
  size_t files = 0;
  std::optional<std::string> problem;

  void arguments(const std::vector<std::string>& args, bool command_line) {
    for (size_t k = 0; k < args.size() && !problem; ++k) {
      if (command_line && args[k] == "--") return;
      std::optional<generator_arg> arg = generator_value(args, k);
      if (!arg) continue;
      if (arg->kind == generator::flagfile) {
        file_list(arg->value);
        continue;
      }
      // Abseil turns each listed name into "--NAME=" + $FLAGS_NAME.
      for (absl::string_view name : absl::StrSplit(arg->value, ',')) {
        const std::string var = "FLAGS_" + std::string(name);
        const char* value = std::getenv(var.c_str());
        if (value == nullptr) continue;  // Abseil reports it for --fromenv
        if (name.empty()) {
          problem = "--" + std::string(arg->kind == generator::fromenv ? "fromenv" : "tryfromenv") +
                    ": FLAGS_ names no flag";
          return;
        }
        if (name == "flagfile") file_list(value);
        if (problem) return;
      }
    }
  }

  void file_list(std::string_view value) {
    for (absl::string_view name : absl::StrSplit(absl::string_view(value.data(), value.size()), ',',
                                                   absl::SkipEmpty())) {
      file(std::string(name));
      if (problem) return;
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
      problem = "--flagfile: " + visible(name) + ": " + std::string(opened.status().message());
      return;
    }
    const file_identity id = opened->identity;
    for (const file_identity& seen : chain) {
      if (seen == id) {
        problem = "--flagfile: " + visible(name) + " includes itself";
        return;
      }
    }
    if (chain.size() >= max_depth) {
      problem = "--flagfile: " + visible(name) + ": flagfiles nested more than 32 deep";
      return;
    }
    if (++files > max_files) {
      problem = "--flagfile: more than 1000 flagfiles to read";
      return;
    }
    // Read to its end whatever its size says: a file whose reads fail (such
    // as /proc/self/mem) or never end would reach Abseil as an empty one.
    absl::StatusOr<std::string> text_read = read_to_end(*opened, max_flagfile_bytes);
    if (!text_read.ok()) {
      problem = "--flagfile: " + visible(name) + ": " + std::string(text_read.status().message());
      return;
    }
    // Abseil would take the mark as part of the first line, which then
    // looks right and names no flag.
    if (text_read->starts_with("\xef\xbb\xbf")) {
      problem = "--flagfile: " + visible(name) +
                ": starts with a UTF-8 byte-order mark, which flag files must not have";
      return;
    }
    // Abseil's rules: blank lines and "#" comments are skipped, every other
    // line is one argument with its leading blanks removed and nothing else:
    // a trailing blank or carriage return stays part of it, so the names
    // checked here are the ones Abseil opens.
    std::vector<std::string> args;
    size_t line_number = 0;
    for (absl::string_view line : absl::StrSplit(*text_read, '\n')) {
      ++line_number;
      absl::string_view text = absl::StripLeadingAsciiWhitespace(line);
      if (text.empty() || text[0] == '#') continue;
      if (text[0] == '-' && names_no_flag(std::string_view(text.data(), text.size()))) {
        problem = "--flagfile: " + visible(name) + ":" + std::to_string(line_number) + ": '" +
                  visible(std::string_view(text.data(), text.size())) + "' names no flag";
        return;
      }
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
