#include "main/flagfiles.h"

#include <sys/stat.h>

#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"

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
  // Identity (device, inode) of each file on the current chain.
  std::vector<std::pair<dev_t, ino_t>> chain;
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
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return;  // Abseil reports it
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    for (const auto& seen : chain) {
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
    std::ifstream in(name);
    if (!in.is_open()) return;
    // Abseil's rules: blank lines and "#" comments are skipped, every other
    // line is one argument.
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) {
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
