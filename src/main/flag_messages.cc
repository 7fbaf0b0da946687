#include "main/flag_messages.h"

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/parse.h"
#include "absl/flags/reflection.h"
#include "report/text.h"

namespace qelt {

namespace {

constexpr std::string_view abseil_error = "ERROR: ";
constexpr std::string_view unknown_prefix = "Unknown command line flag '";

bool one_edit(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (i == b.size()) return false;  // the same name
  if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);
  if (a.substr(i + 1) == b.substr(i + 1)) return true;  // one letter changed
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
         a.substr(i + 2) == b.substr(i + 2);  // two neighbours swapped
}

// The flag that an Abseil line names last ("... flag 'NAME'"), or "".
std::string_view flag_named(std::string_view line) {
  constexpr std::string_view tail = "flag '";
  if (!line.ends_with('\'')) return {};
  const size_t at = line.rfind(tail);
  if (at == std::string_view::npos) return {};
  return line.substr(at + tail.size(), line.size() - at - tail.size() - 1);
}

// Abseil follows its own reason why a boolean flag's value is bad ("Missing
// the value after assignment for the boolean flag 'json'") by a second
// line for the same flag ("Illegal value '' specified for flag 'json'"),
// which says nothing more.
bool repeats_reason(std::string_view line, std::string_view previous) {
  if (line.starts_with(abseil_error)) line.remove_prefix(abseil_error.size());
  const std::string_view flag = flag_named(previous);
  return !flag.empty() && previous.ends_with("boolean flag '" + std::string(flag) + "'") &&
         line.starts_with("Illegal value '' specified for flag '") && flag_named(line) == flag;
}

// The names in `known` one edit away from `name`: one letter added, dropped
// or changed, or two neighbouring letters swapped. In the order of `known`.
std::vector<std::string> one_edit_away(std::string_view name,
                                       std::span<const std::string> known) {
  std::vector<std::string> out;
  for (const std::string& k : known)
    if (one_edit(name, k)) out.push_back(k);
  return out;
}

// The message for one line that Abseil wrote (without its newline): "ERROR:
// Unknown command line flag 'regoin'" becomes "qelt: --regoin: unknown
// flag; did you mean --region?" when `known` holds "region", every other
// line gets "qelt: " in place of Abseil's "ERROR: ". Control characters
// (a carriage return a flagfile line kept) are escaped as in visible(). An
// empty line stays empty.
std::string flag_message(std::string_view abseil_line, std::span<const std::string> known) {
  if (abseil_line.empty()) return "";
  std::string_view text = abseil_line;
  if (text.starts_with(abseil_error)) text.remove_prefix(abseil_error.size());
  if (text.starts_with(unknown_prefix) && text.ends_with('\'') &&
      text.size() > unknown_prefix.size()) {
    std::string_view name =
        text.substr(unknown_prefix.size(), text.size() - unknown_prefix.size() - 1);
    // A flagfile line keeps its trailing carriage return in the name.
    std::string out = "qelt: --" + visible(name) + ": unknown flag";
    std::vector<std::string> near = one_edit_away(name, known);
    for (size_t k = 0; k < near.size(); ++k)
      out += (k == 0 ? "; did you mean --" : " or --") + near[k];
    if (!near.empty()) out += "?";
    return out;
  }
  return "qelt: " + visible(text);
}

// Stands in for std::cerr's buffer while Abseil parses: collects each line
// and writes its rewritten form to the real buffer at once, so the message
// is out before Abseil ends the process.
struct message_rewriter final : std::streambuf {
  message_rewriter(std::streambuf* to, std::vector<std::string> known)
      : to(to), known(std::move(known)) {}

  std::streambuf* to;
  std::vector<std::string> known;
  std::string line;
  std::string previous;

  void end_line() {
    if (!repeats_reason(line, previous)) {
      const std::string text = flag_message(line, known) + "\n";
      to->sputn(text.data(), static_cast<std::streamsize>(text.size()));
      to->pubsync();
    }
    previous = std::move(line);
    line.clear();
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (ch == '\n')
      end_line();
    else
      line += ch;
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize k = 0; k < n; ++k) overflow(traits_type::to_int_type(s[k]));
    return n;
  }
};

// What a user may mean on the command line: every flag Abseil knows (qelt's
// and Abseil's own), "no" + the name of each bool flag, and the help
// options; sorted.
std::vector<std::string> known_flag_names() {
  std::vector<std::string> names = {"help", "helpfull", "helpshort", "version"};
  for (const auto& [name, flag] : absl::GetAllFlags()) {
    if (flag->IsRetired()) continue;
    names.emplace_back(name.data(), name.size());
    if (flag->IsOfType<bool>()) names.push_back("no" + names.back());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<char*> parse_command_line(int argc, char** argv) {
  // Lives on this frame, which stays in place when Abseil ends the process
  // from inside the parse.
  message_rewriter rewriter(std::cerr.rdbuf(), known_flag_names());
  std::cerr.rdbuf(&rewriter);
  std::vector<char*> rest = absl::ParseCommandLine(argc, argv);
  if (!rewriter.line.empty()) rewriter.end_line();
  std::cerr.rdbuf(rewriter.to);
  return rest;
}

}  // namespace qelt
