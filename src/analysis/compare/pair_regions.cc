#include "analysis/compare/pair_regions.h"

#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "analysis/compare/pair_units.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

// Passes handing out B regions first come, first served in ascending order:
// stem and clone suffix, then stem alone for what is left of A, then the
// stem without an ISA suffix for what is still left, then every B region
// nobody took. A ".cold" piece thus pairs with its own
// counterpart before it falls back to the plain function.
std::vector<region_pair> pair_symbols(std::span<const symbol* const> a,
                                      std::span<const symbol* const> b) {
  absl::flat_hash_map<std::string_view, llvm::SmallVector<uint64_t, 1>> by_stem;
  by_stem.reserve(b.size());
  for (uint64_t j = 0; j < b.size(); ++j) {
    if (b[j]) by_stem[symbol_stem(*b[j])].push_back(j);
  }
  std::vector<bool> used(b.size(), false);
  auto candidates = [&](const symbol* s) -> const llvm::SmallVector<uint64_t, 1>* {
    if (!s) return nullptr;
    auto it = by_stem.find(symbol_stem(*s));
    return it == by_stem.end() ? nullptr : &it->second;
  };

  std::vector<region_pair> pairs;
  pairs.reserve(a.size() + b.size());
  std::vector<uint64_t> leftovers;
  for (uint64_t i = 0; i < a.size(); ++i) {
    const auto* list = candidates(a[i]);
    bool paired = false;
    if (list) {
      for (uint64_t j : *list) {
        if (used[j] || b[j]->suffix != a[i]->suffix) continue;
        used[j] = true;
        pairs.push_back({i, j});
        paired = true;
        break;
      }
    }
    if (!paired) leftovers.push_back(i);
  }

  std::vector<std::optional<uint64_t>> partners(leftovers.size());
  for (size_t k = 0; k < leftovers.size(); ++k) {
    if (const auto* list = candidates(a[leftovers[k]])) {
      for (uint64_t j : *list) {
        if (used[j]) continue;
        used[j] = true;
        partners[k] = j;
        break;
      }
    }
  }
  // Then functions made from one template for another instruction set
  // (f_sse2 against f_avx2), once no region can have them by its stem.
  absl::flat_hash_map<std::string_view, llvm::SmallVector<uint64_t, 1>> by_isa_free;
  for (uint64_t j = 0; j < b.size(); ++j)
    if (b[j] && !used[j]) {
      const std::string_view stem = symbol_stem(*b[j]);
      if (isa_free_name(stem) != stem) by_isa_free[isa_free_name(stem)].push_back(j);
    }
  for (size_t k = 0; k < leftovers.size() && !by_isa_free.empty(); ++k) {
    const symbol* s = a[leftovers[k]];
    if (partners[k] || !s) continue;
    const std::string_view stem = symbol_stem(*s);
    if (isa_free_name(stem) == stem) continue;
    auto it = by_isa_free.find(isa_free_name(stem));
    if (it == by_isa_free.end()) continue;
    for (uint64_t j : it->second) {
      if (used[j]) continue;
      used[j] = true;
      partners[k] = j;
      break;
    }
  }
  for (size_t k = 0; k < leftovers.size(); ++k) pairs.push_back({leftovers[k], partners[k]});

  for (uint64_t j = 0; j < b.size(); ++j) {
    if (!used[j]) pairs.push_back({std::nullopt, j});
  }
  return pairs;
}

std::vector<region_pair> pair_regions(std::span<const region_analysis> a,
                                      std::span<const region_analysis> b) {
  auto symbols = [](std::span<const region_analysis> list) {
    std::vector<const symbol*> out;
    out.reserve(list.size());
    for (const region_analysis& ra : list) out.push_back(ra.symbol);
    return out;
  };
  return pair_symbols(symbols(a), symbols(b));
}

namespace {

// The stems of the function symbols of a build's regions.
absl::flat_hash_set<std::string_view> stems_of(std::span<const region_analysis> regions) {
  absl::flat_hash_set<std::string_view> out;
  for (const region_analysis& ra : regions)
    if (ra.symbol) out.insert(symbol_stem(*ra.symbol));
  return out;
}

// Whether a region left over by the name passes may join another by
// position: not a piece or clone of a function (".cold", ".constprop.1"),
// nor a function whose name the other build has, whose counterpart that one
// is (or none is).
bool joins_by_position(const region_analysis& ra,
                       const absl::flat_hash_set<std::string_view>& other_stems) {
  if (!ra.symbol) return true;
  return ra.symbol->suffix.empty() && !other_stems.contains(symbol_stem(*ra.symbol));
}

}  // namespace

std::vector<region_pair> pair_by_position(std::span<const region_pair> pairs,
                                          std::span<const region_analysis> a,
                                          std::span<const region_analysis> b) {
  const absl::flat_hash_set<std::string_view> stems_a = stems_of(a), stems_b = stems_of(b);
  std::vector<region_pair> out;
  std::vector<uint64_t> only_a, only_b;
  for (const region_pair& p : pairs) {
    if (p.a && p.b)
      out.push_back(p);
    else if (p.a && (*p.a >= a.size() || joins_by_position(a[*p.a], stems_b)))
      only_a.push_back(*p.a);
    else if (p.b && (*p.b >= b.size() || joins_by_position(b[*p.b], stems_a)))
      only_b.push_back(*p.b);
  }
  for (size_t k = 0; k < only_a.size() && k < only_b.size(); ++k)
    out.push_back({only_a[k], only_b[k], std::nullopt, /*by_position=*/true});
  return out;
}

}  // namespace qelt
