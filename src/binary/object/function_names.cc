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

const symbol* function_starting_at(const binary& bin, uint32_t section, uint64_t address) {
  auto it = std::lower_bound(bin.symbols.begin(), bin.symbols.end(), std::pair{section, address},
                             [](const symbol& s, const std::pair<uint32_t, uint64_t>& key) {
                               return std::pair{s.section, s.address} < key;
                             });
  for (; it != bin.symbols.end() && it->section == section && it->address == address; ++it)
    if (it->is_function) return &*it;
  return nullptr;
}

const symbol* enclosing_function(const binary& bin, uint32_t section, uint64_t address) {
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
  out.stub = plt_entry_at(bin.plt_entries, address);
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
