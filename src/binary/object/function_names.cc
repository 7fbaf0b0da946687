#include "binary/object/function_names.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "binary/object/binary.h"
#include "binary/object/plt.h"
#include "binary/object/symbols.h"

namespace qelt {

const symbol* function_by_name(const binary& bin, std::string_view name) {
  const uint32_t k = function_named(bin.symbols, bin.function_names, name);
  return k < bin.symbols.size() ? &bin.symbols[k] : nullptr;
}

namespace {

using function_start = binary::function_start;

bool start_before(const function_start& s, const std::pair<uint32_t, uint64_t>& key) {
  return std::pair{s.section, s.address} < key;
}

bool key_before(const std::pair<uint32_t, uint64_t>& key, const function_start& s) {
  return key < std::pair{s.section, s.address};
}

}  // namespace

const symbol* function_starting_at(const binary& bin, uint32_t section, uint64_t address) {
  if (!bin.function_starts.empty()) {
    // The first function symbol at the place in table order.
    const std::vector<function_start>& starts = bin.function_starts;
    auto it = std::lower_bound(starts.begin(), starts.end(), std::pair{section, address},
                               start_before);
    if (it == starts.end() || it->section != section || it->address != address) return nullptr;
    return &bin.symbols[it->index];
  }
  auto it = std::lower_bound(bin.symbols.begin(), bin.symbols.end(), std::pair{section, address},
                             [](const symbol& s, const std::pair<uint32_t, uint64_t>& key) {
                               return std::pair{s.section, s.address} < key;
                             });
  for (; it != bin.symbols.end() && it->section == section && it->address == address; ++it)
    if (it->is_function) return &*it;
  return nullptr;
}

const plt_entry* plt_entry_of(const binary& bin, uint64_t address) {
  // A binary put together without the addresses searches the entries.
  if (bin.plt_addresses.size() != bin.plt_entries.size())
    return plt_entry_at(bin.plt_entries, address);
  const std::vector<uint64_t>& at = bin.plt_addresses;
  // Most addresses asked about lie in the code, outside the PLT's range.
  if (at.empty() || address < at.front() || address > at.back()) return nullptr;
  // The stubs of a PLT are 16 bytes apart: where they are, the entry is
  // found at its place without a search (the first of equal addresses, as
  // the search finds it).
  if (const uint64_t k = (address - at.front()) / 16;
      k < at.size() && at[k] == address && (k == 0 || at[k - 1] != address))
    return &bin.plt_entries[k];
  const auto it = std::lower_bound(at.begin(), at.end(), address);
  if (it == at.end() || *it != address) return nullptr;
  return &bin.plt_entries[size_t(it - at.begin())];
}

const symbol* enclosing_function(const binary& bin, uint32_t section, uint64_t address) {
  if (!bin.function_starts.empty()) {
    // The last function symbol at or before the place, as the walk back over
    // the whole table below meets it.
    const std::vector<function_start>& starts = bin.function_starts;
    auto it = std::upper_bound(starts.begin(), starts.end(), std::pair{section, address},
                               key_before);
    if (it == starts.begin()) return nullptr;
    --it;
    if (it->section != section) return nullptr;
    const symbol& s = bin.symbols[it->index];
    return address - s.address < std::max<uint64_t>(s.size, 1) ? &s : nullptr;
  }
  const std::vector<symbol>& syms = bin.symbols;
  auto it = std::upper_bound(syms.begin(), syms.end(), std::pair{section, address},
                             [](const std::pair<uint32_t, uint64_t>& key, const symbol& s) {
                               return key < std::pair{s.section, s.address};
                             });
  while (it != syms.begin()) {
    --it;
    if (it->section != section) return nullptr;
    if (!it->is_function) continue;
    return address - it->address < std::max<uint64_t>(it->size, 1) ? &*it : nullptr;
  }
  return nullptr;
}

stub_call plt_call_at(const binary& bin, uint64_t address) {
  stub_call out;
  out.stub = plt_entry_of(bin, address);
  if (out.stub == nullptr) return out;
  const size_t k = size_t(out.stub - bin.plt_entries.data());
  if (bin.plt_defined.size() != bin.plt_entries.size()) {
    // A binary put together without its loader's index.
    out.defined = function_by_name(bin, out.stub->name);
  } else if (const uint32_t s = bin.plt_defined[k]; s < bin.symbols.size()) {
    out.defined = &bin.symbols[s];
  }
  return out;
}

}  // namespace qelt
