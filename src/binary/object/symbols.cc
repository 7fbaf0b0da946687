#include "binary/object/symbols.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary/object/demangle.h"
#include "binary/object/expected_value.h"
#include "core/huge_pages.h"
#include "core/pool.h"

#include "llvm/Object/ELFObjectFile.h"
#include "llvm/Object/ObjectFile.h"

namespace qelt {

namespace {

namespace obj = llvm::object;

bool is_marker_name(std::string_view n) {
  return n.starts_with("qelt.begin.") || n.starts_with("qelt.end.") ||
         n.starts_with("qelt.opaque.") || n.starts_with("qelt.ec.");
}

// Keeps [address, address + size) inside the section: a corrupt symbol past
// the section's end gets 0, a huge size is cut at the end.
uint64_t size_within(const section& sec, uint64_t address, uint64_t size) {
  uint64_t end = section_end(sec);
  if (address >= end) return 0;
  return std::min(size, end - address);
}

}  // namespace

std::string_view dropped_name_prefix(const obj::ObjectFile& object) {
  return object.isMachO() ? "_" : "";
}

std::string_view clean_symbol_name(const obj::ObjectFile& object, std::string_view name) {
  if (const std::string_view prefix = dropped_name_prefix(object);
      !prefix.empty() && name.starts_with(prefix))
    name.remove_prefix(prefix.size());
  // "@" introduces an ELF symbol version, but is part of every MSVC-mangled
  // name ("?f@@YAHH@Z"), which begins with "?".
  if (!name.starts_with('?')) name = name.substr(0, name.find('@'));
  return name;
}

size_t stem_cut(std::string_view name) {
  if (name.size() < 2) return name.size();
  size_t dot = name.find('.', 1);
  return dot == std::string_view::npos ? name.size() : dot;
}

void add_symbol(const obj::ObjectFile& object, const std::vector<section>& sections,
                const obj::SymbolRef& sym, std::vector<symbol>& out_list) {
  auto name = value_of(sym.getName());
  auto address = value_of(sym.getAddress());
  auto type = value_of(sym.getType());
  auto sec = value_of(sym.getSection());
  if (!name || !address || !type || !sec) return;
  if (name->empty() || *sec == object.section_end()) return;
  uint64_t index = (*sec)->getIndex();
  if (index >= sections.size() || !sections[index].is_text) return;

  std::string_view raw(name->data(), name->size());
  bool marker = is_marker_name(raw);
  if (!marker && *type != obj::SymbolRef::ST_Function) return;

  std::string_view clean = clean_symbol_name(object, raw);

  symbol& out = out_list.emplace_back();
  // A view into the file's string table.
  out.name = clean;
  out.address = *address;
  uint64_t size = object.isELF() ? obj::ELFSymbolRef(sym).getSize() : 0;
  out.size = size_within(sections[index], out.address, size);
  out.section = static_cast<uint32_t>(index);
  out.is_function = !marker;
  if (!marker) out.suffix = out.name.substr(stem_cut(out.name));
}

void demangle_symbols(std::vector<symbol>& symbols, std::vector<std::unique_ptr<char[]>>& texts,
                      unsigned width) {
  constexpr size_t slice = 4096;
  const size_t slices = (symbols.size() + slice - 1) / slice;
  const size_t first = texts.size();
  texts.resize(first + slices);
  run_pool(slices, width, [&](size_t p) {
    const size_t lo = p * slice, hi = std::min(symbols.size(), lo + slice);
    // The slice's texts are made first, then copied into one block of their
    // size; a text equal to the name is not copied.
    std::vector<std::string> made(2 * (hi - lo));
    size_t bytes = 0;
    for (size_t k = lo; k < hi; ++k) {
      const symbol& s = symbols[k];
      if (!s.is_function) continue;
      std::string& demangled = made[2 * (k - lo)];
      demangled = demangle_bounded(s.name);
      if (demangled != s.name) bytes += demangled.size();
      const size_t cut = stem_cut(s.name);
      if (cut != s.name.size()) {
        made[2 * (k - lo) + 1] = demangle_bounded(s.name.substr(0, cut));
        bytes += made[2 * (k - lo) + 1].size();
      }
    }
    std::unique_ptr<char[]>& block = texts[first + p];
    block = std::make_unique_for_overwrite<char[]>(std::max<size_t>(bytes, 1));
    char* at = block.get();
    auto place = [&](const std::string& text) {
      std::copy(text.begin(), text.end(), at);
      const std::string_view out(at, text.size());
      at += text.size();
      return out;
    };
    for (size_t k = lo; k < hi; ++k) {
      symbol& s = symbols[k];
      if (!s.is_function) continue;
      const std::string& demangled = made[2 * (k - lo)];
      s.demangled = demangled == s.name ? s.name : place(demangled);
      if (stem_cut(s.name) != s.name.size()) s.stem = place(made[2 * (k - lo) + 1]);
    }
  });
}

std::strong_ordering symbol_order(const symbol& a, const symbol& b) {
  if (auto c = a.section <=> b.section; c != 0) return c;
  if (auto c = a.address <=> b.address; c != 0) return c;
  // Functions first: true sorts before false.
  if (auto c = b.is_function <=> a.is_function; c != 0) return c;
  if (auto c = a.suffix <=> b.suffix; c != 0) return c;
  return a.name <=> b.name;
}

std::vector<symbol> sorted_unique_symbols(std::vector<std::vector<symbol>> parts) {
  // The fields symbol_order compares first, with the record's place; the
  // comparison reads the records themselves (symbol_order) only on a tie,
  // so the order is symbol_order's over the parts joined, ties included.
  struct key {
    uint64_t address;
    uint32_t section;
    uint32_t part;
    uint32_t index;
    bool is_function;
  };
  size_t total = 0;
  for (const std::vector<symbol>& part : parts) total += part.size();
  std::vector<key> keys;
  keys.reserve(total);
  for (size_t p = 0; p < parts.size(); ++p)
    for (size_t k = 0; k < parts[p].size(); ++k) {
      const symbol& s = parts[p][k];
      keys.push_back({s.address, s.section, static_cast<uint32_t>(p), static_cast<uint32_t>(k),
                      s.is_function});
    }
  auto record = [&](const key& k) -> symbol& { return parts[k.part][k.index]; };
  std::sort(keys.begin(), keys.end(), [&](const key& a, const key& b) {
    if (a.section != b.section) return a.section < b.section;
    if (a.address != b.address) return a.address < b.address;
    if (a.is_function != b.is_function) return a.is_function;
    return symbol_order(record(a), record(b)) < 0;
  });
  // The first function symbol of each (section, address) stays; marker
  // symbols all stay.
  size_t kept = 0;
  bool have = false;
  uint32_t last_section = 0;
  uint64_t last_address = 0;
  for (key& k : keys) {
    if (k.is_function) {
      if (have && k.section == last_section && k.address == last_address) {
        k.part = UINT32_MAX;
        continue;
      }
      have = true;
      last_section = k.section;
      last_address = k.address;
    }
    ++kept;
  }
  // The records move in slices on the pool: a large table's move is mostly
  // the first touch of the new list's pages. The parts are freed there too.
  std::vector<const key*> order;
  order.reserve(kept);
  for (const key& k : keys)
    if (k.part != UINT32_MAX) order.push_back(&k);
  std::vector<symbol> out;
  reserve_huge(out, kept);
  out.resize(kept);
  run_pool_in_slices(kept, 8192, default_pool_width(),
                     [&](size_t j) { out[j] = std::move(record(*order[j])); });
  run_pool(parts.size(), default_pool_width(), [&](size_t p) { std::vector<symbol>().swap(parts[p]); });
  return out;
}

void size_functions(std::vector<symbol>& symbols, const std::vector<section>& sections) {
  // Walk backwards, remembering the address of the next function of the
  // current section; after de-duplication it lies above every earlier one.
  std::optional<uint64_t> next;
  uint32_t current = 0;
  for (size_t i = symbols.size(); i-- > 0;) {
    symbol& s = symbols[i];
    if (s.section != current) {
      current = s.section;
      next.reset();
    }
    if (!s.is_function) continue;
    if (s.size == 0) {
      const section& sec = sections[s.section];
      uint64_t end = section_end(sec);
      uint64_t limit = next ? std::min(*next, end) : end;
      s.size = s.address < limit ? limit - s.address : 0;
      s.size_filled = true;
    }
    next = s.address;
  }
}

uint32_t function_named(const std::vector<symbol>& syms, const std::vector<uint32_t>& index,
                        std::string_view name) {
  auto it = std::lower_bound(index.begin(), index.end(), name,
                             [&](uint32_t k, std::string_view n) { return syms[k].name < n; });
  return it != index.end() && syms[*it].name == name ? *it : UINT32_MAX;
}

std::vector<uint32_t> function_name_index(const std::vector<symbol>& syms) {
  std::vector<uint32_t> index;
  for (uint32_t k = 0; k < syms.size(); ++k)
    if (syms[k].is_function) index.push_back(k);
  // Table order among equal names: the first in the table is found first.
  std::sort(index.begin(), index.end(), [&](uint32_t a, uint32_t b) {
    return syms[a].name != syms[b].name ? syms[a].name < syms[b].name : a < b;
  });
  return index;
}

}  // namespace qelt
