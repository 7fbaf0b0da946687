#include "binary/labels.h"

#include <algorithm>

#include "binary/demangle.h"
#include "binary/symbols.h"
#include "core/fmt.h"

namespace qelt {

namespace {

std::string without_template_args(std::string_view text) {
  std::string out;
  int depth = 0;
  for (char c : text) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      depth = std::max(depth - 1, 0);
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string address_label(const binary& bin, uint32_t section, uint64_t address) {
  const std::vector<symbol>& syms = bin.symbols;
  auto it = std::upper_bound(syms.begin(), syms.end(), std::pair{section, address},
                             [](const std::pair<uint32_t, uint64_t>& key, const symbol& s) {
                               return key < std::pair{s.section, s.address};
                             });
  const symbol* func = nullptr;
  while (it != syms.begin()) {
    --it;
    if (it->section != section) break;
    if (it->is_function) {
      func = &*it;
      break;
    }
  }
  if (func) {
    uint64_t span = std::max<uint64_t>(func->size, 1);
    uint64_t end = func->address + span;
    if (end < func->address) end = UINT64_MAX;
    if (address >= end) func = nullptr;
  }
  if (!func) return qelt::format("{:#x}", address);
  std::string label = func->demangled.size() < 61 ? func->demangled : short_name(func->name).first;
  if (address != func->address) label += qelt::format("+{:#x}", address - func->address);
  return label;
}

std::pair<std::string, std::string> short_name(std::string_view name) {
  std::string_view m = name.substr(0, stem_cut(name));
  if (std::optional<function_parts> parts = itanium_function_parts(m)) {
    std::string scope = without_template_args(parts->scope);
    std::string qualified = scope.empty() ? parts->base : scope + "::" + parts->base;
    return {std::move(qualified), std::move(parts->base)};
  }
  std::string plain = demangle_bounded(m);
  return {plain, plain};
}

}  // namespace qelt
