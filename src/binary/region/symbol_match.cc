#include "binary/region/symbol_match.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "binary/region/binary_caches.h"
#include "binary/object/binary.h"
#include "binary/object/demangle.h"
#include "binary/object/labels.h"
#include "binary/object/symbols.h"
#include "core/glob.h"
#include "core/pool.h"
#include "llvm/Support/Regex.h"

namespace qelt {

namespace {

llvm::StringRef to_ref(std::string_view s) { return llvm::StringRef(s.data(), s.size()); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The length of the return type and its blank that demangled function
// templates begin with ("int add<int>(int, int)" -> "add<int>(int, int)"
// drops 4); 0 when there is none to drop.
// `parts` is itanium_function_parts of the raw name's stem.
size_t return_type_prefix(const std::optional<function_parts>& parts, std::string_view demangled) {
  if (!parts) return 0;
  std::string prefix = parts->return_type + " ";
  if (prefix.size() == 1 || demangled.substr(0, prefix.size()) != prefix) return 0;
  return prefix.size();
}

size_t return_type_prefix(std::string_view raw, std::string_view demangled) {
  return return_type_prefix(itanium_function_parts(raw.substr(0, stem_cut(raw))), demangled);
}

// The glob test of a symbol whose demangled name did not match, once the
// length of its return type is known.
bool glob_match_rest(const glob& g, std::string_view raw, std::string_view demangled,
                     size_t return_type) {
  if (return_type != 0 && g.match(demangled.substr(return_type))) return true;
  return g.match(raw);
}

}  // namespace

bool symbol_glob_match(const glob& g, std::string_view raw, std::string_view demangled) {
  return g.match(demangled) ||
         glob_match_rest(g, raw, demangled, return_type_prefix(raw, demangled));
}

const symbol_name_forms& name_forms(const binary_caches& caches) {
  const binary& bin = caches.bin;
  std::call_once(caches.name_forms_made, [&] {
    auto made = std::make_shared<symbol_name_forms>();
    made->of.resize(bin.symbols.size());
    // Each form parses its name again, on the pool in slices.
    run_pool_in_slices(bin.symbols.size(), 4096, default_pool_width(), [&](size_t k) {
      const symbol& s = bin.symbols[k];
      if (!s.is_function) return;
      symbol_name_forms::forms& f = made->of[k];
      // Both forms come from one parse of the name's stem.
      const std::string_view raw = s.name;
      std::optional<function_parts> parts = itanium_function_parts(raw.substr(0, stem_cut(raw)));
      f.return_type = static_cast<uint32_t>(return_type_prefix(parts, s.demangled));
      std::tie(f.qualified, f.base) = short_name(s.name, std::move(parts));
    });
    caches.name_forms = std::move(made);
  });
  return *caches.name_forms;
}

namespace {

// Saturating arithmetic for the size estimate: past the limit the exact
// number no longer matters.
uint64_t capped(uint64_t v) { return std::min<uint64_t>(v, max_regex_copies + 1); }
uint64_t capped_product(uint64_t a, uint64_t b) {
  return b != 0 && a > (max_regex_copies + 1) / b ? max_regex_copies + 1 : capped(a * b);
}

// The bound of "{m}", "{m,}" or "{m,n}" at pattern[k] (k at the "{"), as
// the number of copies the compiler writes out; advances k to the "}".
// nullopt when the text is no bound (a literal "{").
std::optional<uint64_t> bound_at(std::string_view p, size_t& k) {
  size_t i = k + 1;
  auto number = [&]() -> std::optional<uint64_t> {
    if (i >= p.size() || !absl::ascii_isdigit(static_cast<unsigned char>(p[i]))) return std::nullopt;
    uint64_t v = 0;
    while (i < p.size() && absl::ascii_isdigit(static_cast<unsigned char>(p[i])))
      v = capped(v * 10 + uint64_t(p[i++] - '0'));
    return v;
  };
  std::optional<uint64_t> low = number();
  if (!low) return std::nullopt;
  uint64_t copies = *low;
  if (i < p.size() && p[i] == ',') {
    ++i;
    // "{m,}" is m copies and a loop.
    copies = number().value_or(*low + 1);
  }
  if (i >= p.size() || p[i] != '}') return std::nullopt;
  k = i;
  return std::max<uint64_t>(copies, 1);
}

}  // namespace

bool regex_too_complex(std::string_view p) {
  // Per open group: the size so far and the size of its last atom, which a
  // following repetition multiplies.
  struct level {
    uint64_t total = 0, last = 0;
  };
  std::vector<level> levels(1);
  auto atom = [&](uint64_t size) {
    levels.back().total = capped(levels.back().total + size);
    levels.back().last = size;
  };
  auto repeat = [&](uint64_t copies) {
    level& l = levels.back();
    l.total = capped(l.total + capped_product(l.last, copies - 1));
    l.last = capped_product(l.last, copies);
  };
  for (size_t k = 0; k < p.size(); ++k) {
    const char c = p[k];
    if (c == '\\') {
      ++k;
      atom(1);
    } else if (c == '[') {
      // A bracket expression is one atom: "]" first in it is a member, and
      // "[:name:]", "[.x.]" and "[=x=]" inside it end at their own "]".
      size_t i = k + 1;
      if (i < p.size() && p[i] == '^') ++i;
      if (i < p.size() && p[i] == ']') ++i;
      while (i < p.size() && p[i] != ']') {
        if (p[i] == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
          const char close[] = {p[i + 1], ']', 0};
          const size_t end = p.find(close, i + 2);
          i = end == std::string_view::npos ? p.size() : end + 2;
          continue;
        }
        ++i;
      }
      k = i;
      atom(1);
    } else if (c == '(') {
      levels.emplace_back();
    } else if (c == ')' && levels.size() > 1) {
      const uint64_t group = std::max<uint64_t>(levels.back().total, 1);
      levels.pop_back();
      atom(group);
    } else if (c == '|') {
      levels.back().last = 0;
    } else if (c == '*' || c == '+' || c == '?') {
      repeat(2);
    } else if (c == '{') {
      if (std::optional<uint64_t> copies = bound_at(p, k))
        repeat(*copies);
      else
        atom(1);
    } else {
      atom(1);
    }
    if (levels.front().total > max_regex_copies) return true;
  }
  // Groups left open count as closed.
  uint64_t total = 0;
  for (const level& l : levels) total = capped(total + l.total);
  return total > max_regex_copies;
}

namespace {

// One candidate of a match: its raw name, demangled name and stem, and
// the forms of its name when they are made already (else made here).
struct candidate {
  std::string_view name, demangled, stem;
  const symbol_name_forms::forms* forms = nullptr;
};

// Positions of the candidates (in order) that `spec` names: a regular
// expression after "re:", else exact names, then short names, then a glob,
// the first tier that finds anything winning. `at(k)` gives candidate k of
// `count`, or nullopt for one that is no candidate. A name is also named
// exactly as the file spells it, with the `dropped` prefix that cleaning
// took off ("_dot" for the Mach-O symbol shown as dot).
template <class At>
absl::StatusOr<std::vector<size_t>> tiered_match(std::string_view spec, std::string_view dropped,
                                                 size_t count, At at) {
  std::vector<size_t> exact, short_names, globbed;
  if (spec.size() >= 3 && spec.substr(0, 3) == "re:") {
    if (regex_too_complex(spec.substr(3))) return absl::InvalidArgumentError("regex too complex");
    llvm::Regex re(to_ref(spec.substr(3)));
    std::string error;
    if (!re.isValid(error)) return absl::InvalidArgumentError(absl::StrCat("bad regex: ", error));
    for (size_t k = 0; k < count; ++k) {
      std::optional<candidate> c = at(k);
      if (c && (re.match(to_ref(c->demangled)) || re.match(to_ref(c->name)))) exact.push_back(k);
    }
    return exact;
  }

  std::optional<glob> pattern;
  if (spec.find_first_of("*?[") != std::string_view::npos) {
    absl::StatusOr<glob> g = glob::create(spec);
    if (!g.ok()) return g.status();
    pattern = *std::move(g);
  }

  const std::string scoped = absl::StrCat("::", std::string(spec));
  const std::optional<std::string_view> as_spelled =
      !dropped.empty() && spec.starts_with(dropped)
          ? std::optional<std::string_view>(spec.substr(dropped.size()))
          : std::nullopt;
  for (size_t k = 0; k < count; ++k) {
    std::optional<candidate> c = at(k);
    if (!c) continue;
    if (spec == c->name || spec == c->demangled || spec == c->stem || as_spelled == c->name) {
      exact.push_back(k);
      continue;
    }
    // Short names only matter while no exact name has been found.
    if (exact.empty()) {
      std::pair<std::string, std::string> made;
      if (!c->forms) made = short_name(c->name);
      const std::string& qualified = c->forms ? c->forms->qualified : made.first;
      const std::string& base = c->forms ? c->forms->base : made.second;
      if (spec == qualified || spec == base || ends_with(qualified, scoped)) {
        short_names.push_back(k);
        continue;
      }
    }
    if (pattern && exact.empty() && short_names.empty() &&
        (c->forms ? pattern->match(c->demangled) ||
                        glob_match_rest(*pattern, c->name, c->demangled, c->forms->return_type)
                  : symbol_glob_match(*pattern, c->name, c->demangled)))
      globbed.push_back(k);
  }
  if (!exact.empty()) return exact;
  if (!short_names.empty()) return short_names;
  return globbed;
}

}  // namespace

absl::StatusOr<std::vector<const symbol*>> match_symbols(const binary_caches& caches,
                                                         std::string_view spec) {
  const binary& bin = caches.bin;
  const symbol_name_forms& forms = name_forms(caches);
  const std::string_view dropped = dropped_name_prefix(*bin.object);
  absl::StatusOr<std::vector<size_t>> found =
      tiered_match(spec, dropped, bin.symbols.size(), [&](size_t k) -> std::optional<candidate> {
        const symbol& s = bin.symbols[k];
        if (!s.is_function) return std::nullopt;
        return candidate{s.name, s.demangled, symbol_stem(s), &forms.of[k]};
      });
  if (!found.ok()) return found.status();
  std::vector<const symbol*> out;
  out.reserve(found->size());
  for (size_t k : *found) out.push_back(&bin.symbols[k]);
  return out;
}

absl::StatusOr<std::vector<size_t>> match_names(std::string_view spec,
                                                const std::vector<named>& names,
                                                std::string_view dropped) {
  std::vector<std::string> stems(names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    std::string_view raw = names[k].name;
    size_t cut = stem_cut(raw);
    stems[k] = cut == raw.size() ? std::string(names[k].demangled) : demangle_bounded(raw.substr(0, cut));
  }
  return tiered_match(spec, dropped, names.size(), [&](size_t k) -> std::optional<candidate> {
    return candidate{names[k].name, names[k].demangled, stems[k]};
  });
}

}  // namespace qelt
