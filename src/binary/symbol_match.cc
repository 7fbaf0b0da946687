/*
 * Selects the function symbols of a binary that a spec names, in table order. A spec starting with
 * "re:" is handled wholly by a regular expression; any other goes through one pass over the
 * symbols that sorts hits into exact, short-name and glob lists, and the first non-empty list is
 * the answer. The results point into the binary's own symbols, so they must not outlive it.
 */
#include "binary/symbol_match.h"

#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "binary/binary.h"
#include "binary/demangle.h"
#include "binary/labels.h"
#include "binary/symbols.h"
#include "core/glob.h"
#include "llvm/Support/Regex.h"

namespace qelt {

namespace {

llvm::StringRef to_ref(std::string_view s) { return llvm::StringRef(s.data(), s.size()); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The search is unanchored: "re:add" also finds "padded" unless the expression carries its own ^
// and $.
absl::StatusOr<std::vector<const symbol*>> regex_match(const binary& bin, std::string_view expr) {
  llvm::Regex re(to_ref(expr));
  std::string error;
  if (!re.isValid(error)) return absl::InvalidArgumentError(absl::StrCat("bad regex: ", error));
  std::vector<const symbol*> out;
  for (const symbol& s : bin.symbols) {
    if (s.is_function && (re.match(s.demangled) || re.match(s.name))) out.push_back(&s);
  }
  return out;
}

// The demangled name without the return type that demangled function
// templates begin with ("int add<int>(int, int)" -> "add<int>(int, int)");
// nullopt when there is none to drop.
std::optional<std::string_view> without_return_type(std::string_view raw,
                                                    std::string_view demangled) {
  std::optional<function_parts> parts = itanium_function_parts(raw.substr(0, stem_cut(raw)));
  if (!parts) return std::nullopt;
  std::string prefix = parts->return_type + " ";
  // Size 1 is the blank alone, meaning an empty return type. For "int add<int>(int, int)" the
  // prefix is "int ", so 4 bytes go.
  if (prefix.size() == 1 || demangled.substr(0, prefix.size()) != prefix) return std::nullopt;
  return demangled.substr(prefix.size());
}

}  // namespace

bool symbol_glob_match(const glob& g, std::string_view raw, std::string_view demangled) {
  if (g.match(demangled)) return true;
  if (std::optional<std::string_view> bare = without_return_type(raw, demangled))
    if (g.match(*bare)) return true;
  return g.match(raw);
}

absl::StatusOr<std::vector<const symbol*>> match_symbols(const binary& bin,
                                                         std::string_view spec) {
  if (spec.size() >= 3 && spec.substr(0, 3) == "re:") return regex_match(bin, spec.substr(3));

  std::optional<glob> pattern;
  // Names such as "operator*" hold glob characters too, so the pattern is only the last resort and
  // the exact and short tests still see the spec as written.
  if (spec.find_first_of("*?[") != std::string_view::npos) {
    absl::StatusOr<glob> g = glob::create(spec);
    if (!g.ok()) return g.status();
    pattern = *std::move(g);
  }

  std::vector<const symbol*> exact, short_names, globbed;
  // The leading "::" makes the suffix test stop at a scope boundary: "f" finds "ns::f" but not
  // "ns::xf".
  const std::string scoped = absl::StrCat("::", std::string(spec));
  for (const symbol& s : bin.symbols) {
    if (!s.is_function) continue;
    if (spec == s.name || spec == s.demangled || spec == s.stem) {
      exact.push_back(&s);
      continue;
    }
    // Short names only matter while no exact name has been found.
    if (exact.empty()) {
      auto [qualified, base] = short_name(s.name);
      if (spec == qualified || spec == base || ends_with(qualified, scoped)) {
        short_names.push_back(&s);
        continue;
      }
    }
    if (pattern && exact.empty() && short_names.empty() &&
        symbol_glob_match(*pattern, s.name, s.demangled))
      globbed.push_back(&s);
  }
  // Weaker hits gathered before the first exact one are dropped here.
  if (!exact.empty()) return exact;
  if (!short_names.empty()) return short_names;
  return globbed;
}

}  // namespace qelt
