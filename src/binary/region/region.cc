#include "binary/region/region.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "absl/container/btree_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "binary/object/binary.h"
#include "binary/region/binary_caches.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "binary/object/function_names.h"
#include "binary/object/labels.h"
#include "binary/region/line_regions.h"
#include "binary/object/plt.h"
#include "binary/object/symbols.h"
#include "binary/region/symbol_match.h"
#include "core/absl_view.h"
#include "core/fmt.h"
#include "core/huge_pages.h"
#include "core/pool.h"

namespace qelt {

namespace {

std::optional<std::uint64_t> parse_base(std::string_view text, int base) {
  std::uint64_t value = 0;
  if (!absl::numbers_internal::safe_strtou64_base(to_absl(text), &value, base)) return std::nullopt;
  return value;
}

// A line, address or length: hexadecimal after "0x"/"0X", else decimal.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return parse_base(text.substr(2), 16);
  return parse_base(text, 10);
}

// True for "qelt.begin." NAME "." INSTANCE (INSTANCE without dots) and the
// like: `prefix` NAME, then the name's last dot.
bool marker_named(std::string_view marker, std::string_view prefix, std::string_view name) {
  if (marker.size() <= prefix.size() || !marker.starts_with(prefix)) return false;
  std::size_t dot = marker.rfind('.');
  return dot == prefix.size() + name.size() && marker.substr(prefix.size(), name.size()) == name;
}

// The end of a function symbol for the test "lies inside it": a size of 0
// counts as 1.
std::uint64_t covered_end(const symbol& f) { return f.address + (f.size == 0 ? 1 : f.size); }

absl::StatusOr<std::vector<region>> mark_regions(const binary& bin, std::string_view name) {
  static constexpr std::string_view begin_prefix = "qelt.begin.";
  static constexpr std::string_view end_prefix = "qelt.end.";
  // The matching end markers, in symbol-table order and so sorted by
  // (section, address): each region takes the slice of its decode range by
  // bisection, and the names are compared once, not once per begin marker.
  std::vector<const symbol*> ends;
  for (const symbol& e : bin.symbols)
    if (!e.is_function && marker_named(e.name, end_prefix, name)) ends.push_back(&e);
  auto before = [](const symbol* s, const std::pair<std::uint32_t, std::uint64_t>& key) {
    return std::pair(s->section, s->address) < key;
  };
  std::vector<region> out;
  // The last function symbol of the current section in table order: the
  // enclosing candidate of every marker after it, without a walk back over
  // the markers in between.
  const symbol* last_function = nullptr;
  std::string function_label;  // address_label at last_function's start, once made
  using exit_key = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;  // decode range
  std::optional<std::pair<exit_key, shared_list<std::uint64_t>>> shared_exits;
  for (const symbol& b : bin.symbols) {
    if (last_function != nullptr && last_function->section != b.section) last_function = nullptr;
    if (b.is_function) {
      last_function = &b;
      function_label.clear();
      continue;
    }
    if (!marker_named(b.name, begin_prefix, name)) continue;
    region r;
    r.section = b.section;
    r.symbol = last_function != nullptr && b.address < covered_end(*last_function) ? last_function
                                                                                   : nullptr;
    // The marker's address label, as address_label gives it.
    std::string label;
    if (r.symbol == nullptr) {
      label = qelt::format("{:#x}", b.address);
    } else {
      if (function_label.empty())
        function_label = address_label(bin, r.symbol->section, r.symbol->address);
      label = function_label;
      if (b.address != r.symbol->address)
        label += qelt::format("+{:#x}", b.address - r.symbol->address);
    }
    r.name = absl::StrCat("mark:", to_absl(name), "@", label);
    if (r.symbol != nullptr) {
      r.lo = r.symbol->address;
      r.hi = r.symbol->address + r.symbol->size;
    } else {
      r.lo = b.address;
      r.hi = b.address;
      if (b.section < bin.sections.size()) {
        const section& s = bin.sections[b.section];
        r.hi = std::max(b.address, s.address + s.size);
      }
    }
    r.entries.push_back(b.address);
    // Every begin marker of one decode range has the same exits: the list is
    // made once and shared, else n markers would keep n lists of n exits.
    const exit_key key{r.section, r.lo, r.hi};
    if (!shared_exits || shared_exits->first != key) {
      auto first = std::lower_bound(ends.begin(), ends.end(), std::pair(r.section, r.lo), before);
      auto last = std::lower_bound(first, ends.end(), std::pair(r.section, r.hi), before);
      std::vector<std::uint64_t> exits;
      exits.reserve(static_cast<std::size_t>(last - first));
      for (auto e = first; e != last; ++e) exits.push_back((*e)->address);
      shared_exits.emplace(key, std::move(exits));
    }
    r.exits = shared_exits->second;
    out.push_back(std::move(r));
  }
  if (out.empty()) return absl::NotFoundError(absl::StrCat("no qelt.begin.", to_absl(name), " markers"));
  return out;
}

// 0xLO-0xHI or 0xLO+LEN; nullopt when the numbers do not parse (the region spec is
// then looked up as a name).
std::optional<absl::StatusOr<std::vector<region>>> address_regions(const binary& bin,
                                                                   std::string_view spec) {
  std::size_t k = spec.find_first_of("+-");
  if (k == std::string_view::npos || k < 2) return std::nullopt;
  std::optional<std::uint64_t> lo = parse_base(spec.substr(2, k - 2), 16);
  std::optional<std::uint64_t> rest = parse_number(spec.substr(k + 1));
  if (!lo || !rest) return std::nullopt;
  // A length that runs past the end of the address space would wrap around
  // to a small end.
  std::uint64_t hi = 0;
  if (spec[k] == '-') {
    hi = *rest;
  } else if (*rest <= ~std::uint64_t{0} - *lo) {
    hi = *lo + *rest;
  } else {
    return absl::StatusOr<std::vector<region>>(
        absl::InvalidArgumentError("address range wraps around the end of the address space"));
  }
  // Wrong wherever it lies: said before the place is looked at.
  if (hi == *lo)
    return absl::StatusOr<std::vector<region>>(absl::InvalidArgumentError(
        absl::StrCat("address range ", to_absl(spec), " is empty")));
  if (hi < *lo)
    return absl::StatusOr<std::vector<region>>(absl::InvalidArgumentError(absl::StrCat(
        "address range ", to_absl(spec), " ends before it starts (",
        to_absl(qelt::format("{:#x} < {:#x}", hi, *lo)), ")")));
  for (std::uint32_t i = 0; i < bin.sections.size(); ++i) {
    const section& s = bin.sections[i];
    if (!s.is_text || *lo < s.address || *lo - s.address >= s.size) continue;
    return regions_from_ranges(bin, spec, {addr_range{i, *lo, hi}});
  }
  return absl::StatusOr<std::vector<region>>(
      absl::InvalidArgumentError("address range outside executable sections"));
}

// What a call can name as its callee: names of relocations (relocatable
// objects) and addresses of branch targets. In a linked binary a branch
// target is compared by address, since labels of long names are short names
// that overloads share; in a relocatable object only within the caller's
// section, whose addresses other sections repeat.
struct callees {
  absl::flat_hash_set<std::string> names;
  absl::flat_hash_set<std::pair<std::uint32_t, std::uint64_t>> addresses;
};

std::pair<std::uint32_t, std::uint64_t> address_key(const binary& bin, std::uint32_t section,
                                                    std::uint64_t address) {
  return {bin.relocatable ? section : 0, address};
}

// The functions that `pattern` names and the binary does not define: the
// relocation names of a relocatable object, the PLT stubs of a linked file.
absl::Status add_undefined_callees(const binary& bin, std::string_view pattern, callees& out) {
  std::vector<named> names;
  std::vector<std::uint64_t> stubs;
  absl::flat_hash_set<std::string_view> seen;
  for (const auto& [key, text] : bin.relocation_names)
    if (seen.insert(text).second) names.push_back({text, text});
  for (const plt_entry& e : bin.plt_entries) {
    names.push_back({e.name, e.demangled});
    stubs.push_back(e.address);
  }
  if (names.empty()) return absl::OkStatus();
  absl::StatusOr<std::vector<std::size_t>> found =
      match_names(pattern, names, dropped_name_prefix(*bin.object));
  if (!found.ok()) return found.status();
  const std::size_t relocations = names.size() - stubs.size();
  for (std::size_t k : *found) {
    if (k < relocations) {
      out.names.insert(std::string(names[k].demangled));
    } else {
      out.addresses.insert(address_key(bin, 0, stubs[k - relocations]));
    }
  }
  return absl::OkStatus();
}

// The callee a branch or call of function `s` names: its relocation's name
// when it has one, else its branch target when that leaves the function.
bool calls_one_of(const binary& bin, const symbol& s, const insn& i, const callees& c) {
  if ((i.flags & (insn_flag::branch | insn_flag::call)) == 0) return false;
  if (const auto* rel = relocation_within(bin, s.section, i.address, i.address + i.length)) {
    // A recursive call in a relocatable object carries a relocation that
    // names the function itself; it does not make the function a caller.
    return rel->second != s.demangled && c.names.contains(rel->second);
  }
  if (!i.branch_target) return false;
  const std::uint64_t t = *i.branch_target;
  if (t >= s.address && t < s.address + s.size) return false;
  return c.addresses.contains(address_key(bin, s.section, t));
}

absl::StatusOr<std::vector<region>> caller_regions(const binary_caches& caches,
                                                   std::string_view pattern) {
  const binary& bin = caches.bin;
  absl::StatusOr<std::vector<const symbol*>> targets = match_symbols(caches, pattern);
  if (!targets.ok()) return targets.status();
  callees c;
  for (const symbol* t : *targets) {
    c.names.insert(std::string(t->demangled));
    c.addresses.insert(address_key(bin, t->section, t->address));
  }
  if (absl::Status st = add_undefined_callees(bin, pattern, c); !st.ok()) return st;
  std::vector<region> out;
  if (!c.names.empty() || !c.addresses.empty()) {
    for (const symbol& s : bin.symbols) {
      if (!s.is_function) continue;
      std::unique_ptr<func> f =
          decode_func(bin, s.section, s.address, s.address + s.size, s.name, /*att=*/false);
      for (const insn& i : f->insns) {
        if (calls_one_of(bin, s, i, c)) {
          out.push_back(region_of_symbol(s));
          break;
        }
      }
    }
  }
  if (out.empty())
    return absl::NotFoundError(absl::StrCat("no direct callers of '", to_absl(pattern), "'"));
  return out;
}

absl::StatusOr<std::vector<region>> name_regions(const binary_caches& caches,
                                                 std::string_view spec) {
  absl::StatusOr<std::vector<const symbol*>> symbols = match_symbols(caches, spec);
  if (!symbols.ok()) return symbols.status();
  if (symbols->empty())
    return absl::NotFoundError(absl::StrCat("no symbol matches '", to_absl(spec), "'"));
  // A pattern can name every function of a large binary: the records, each
  // with its name and range list, are made on the pool in slices.
  std::vector<region> out;
  reserve_huge(out, symbols->size());
  out.resize(symbols->size());
  run_pool_in_slices(symbols->size(), 4096, default_pool_width(),
                     [&](size_t k) { out[k] = region_of_symbol(*(*symbols)[k]); });
  return out;
}

// FILE:L or FILE:L-L, when the region spec has that shape and its numbers parse.
std::optional<line_range> parse_line_spec(std::string_view spec) {
  std::size_t colon = spec.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= spec.size()) return std::nullopt;
  char after = spec[colon + 1];
  if (after < '0' || after > '9') return std::nullopt;
  if (colon > 0 && spec[colon - 1] == ':') return std::nullopt;
  std::vector<absl::string_view> pieces =
      absl::StrSplit(to_absl(spec.substr(colon + 1)), absl::MaxSplits('-', 1));
  line_range lines;
  lines.file = spec.substr(0, colon);
  std::optional<std::uint64_t> first = parse_number({pieces[0].data(), pieces[0].size()});
  if (!first) return std::nullopt;
  lines.first = lines.last = *first;
  if (pieces.size() > 1) {
    std::optional<std::uint64_t> last = parse_number({pieces[1].data(), pieces[1].size()});
    if (!last) return std::nullopt;
    lines.last = *last;
  }
  return lines;
}

}  // namespace

region region_of_symbol(const symbol& sym, bool named) {
  region r;
  if (named) r.name = sym.demangled;
  r.section = sym.section;
  r.symbol = &sym;
  r.lo = sym.address;
  r.hi = sym.address + sym.size;
  r.ranges.push_back({r.lo, r.hi});
  return r;
}

std::vector<region> regions_from_ranges(const binary& bin, std::string_view spec,
                                        std::vector<addr_range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  // Keyed by (has a function, section, function): ranges outside every
  // function come first, one region per section, so that code of different
  // sections of a relocatable object (which all start at 0) never mixes;
  // then the functions, whose storage order is the symbol-table order.
  using key = std::tuple<bool, std::uint32_t, const symbol*>;
  absl::btree_map<key, region> by_key;
  for (const auto& [s, range_lo, range_hi] : ranges) {
    std::uint64_t lo = range_lo, hi = range_hi;
    const symbol* f = enclosing_function(bin, s, lo);
    auto [it, fresh] = by_key.try_emplace(key{f != nullptr, s, f});
    region& r = it->second;
    if (fresh) {
      r.name = std::string(spec);
      r.section = s;
      r.symbol = f;
      r.lo = f ? f->address : lo;
      r.hi = f ? f->address + f->size : hi;
    }
    if (f) {
      std::uint64_t end = f->address + f->size;
      if (end > lo && hi > end) hi = end;
    }
    r.lo = std::min(r.lo, lo);
    r.hi = std::max(r.hi, hi);
    if (r.ranges.empty() || r.ranges.back().hi < lo) {
      r.ranges.push_back({lo, hi});
    } else {
      r.ranges.back().hi = std::max(r.ranges.back().hi, hi);
    }
  }
  std::vector<region> out;
  out.reserve(by_key.size());
  for (auto& [k, r] : by_key) out.push_back(std::move(r));
  return out;
}

absl::StatusOr<std::vector<region>> resolve(const binary_caches& caches, std::string_view spec) {
  const binary& bin = caches.bin;
  const dwarf_reader& dw = caches.dwarf;
  // The regions of ranges found through DWARF, one per enclosing function.
  auto from_ranges = [&](absl::StatusOr<std::vector<addr_range>> ranges)
      -> absl::StatusOr<std::vector<region>> {
    if (!ranges.ok()) return ranges.status();
    return regions_from_ranges(bin, spec, *std::move(ranges));
  };
  if (spec.size() >= 5 && spec.starts_with("mark:")) return mark_regions(bin, spec.substr(5));
  if (spec.size() >= 7 && spec.starts_with("inline:"))
    return from_ranges(inline_ranges(dw, spec.substr(7)));
  if (std::optional<line_range> lines = parse_line_spec(spec))
    return from_ranges(line_ranges(dw, spec, *lines));
  if (spec.size() > 1 && spec.starts_with("0x") &&
      spec.find_first_of("+-") != std::string_view::npos) {
    if (auto regions = address_regions(bin, spec)) return *std::move(regions);
  }
  if (spec.size() >= 8 && spec.starts_with("callers:")) return caller_regions(caches, spec.substr(8));
  return name_regions(caches, spec);
}

}  // namespace qelt
