// Regions: the pieces of code that --region specs name, and their resolution
// against one loaded binary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/status/statusor.h"
#include "binary/region/addr_range.h"
#include "core/shared_list.h"

namespace qelt {

struct binary;
struct binary_caches;
struct section;
struct symbol;

// A half-open address range [lo, hi).
struct code_range {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend bool operator==(const code_range&, const code_range&) = default;
};

// One resolved region.
struct region {
  // Display name: the symbol's demangled name, the whole spec, or
  // "mark:" NAME "@" label-of-begin-marker.
  std::string name;
  // Section index of the decode range.
  std::uint32_t section = 0;
  // The function symbol that encloses the region, or null. Pairing of two
  // builds keys on it.
  const ::qelt::symbol* symbol = nullptr;
  // The range to decode: the enclosing function's range, else the region's
  // own extent. hi is exclusive.
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  // The selected code, sorted, overlapping and touching ranges merged; empty
  // for marker regions.
  std::vector<code_range> ranges;
  // Marker regions only: the begin marker's address, and the addresses of the
  // matching end markers, ascending. The marker regions of one function share
  // one list of exits.
  std::vector<std::uint64_t> entries;
  shared_list<std::uint64_t> exits;
};

// Resolves one --region spec into its regions. Forms, first that applies:
// "mark:" NAME, "inline:" NAME, FILE:L[-L], 0xLO-0xHI / 0xLO+LEN,
// "callers:" PATTERN, NAME. Never returns OK with an empty vector; a spec
// that finds nothing is NotFound. The binary is the one of `caches`.
absl::StatusOr<std::vector<region>> resolve(const binary_caches& caches, std::string_view spec);

// The region of one whole function symbol, named by its demangled name
// (without `named`, unnamed).
region region_of_symbol(const symbol& sym, bool named = true);

// Groups address ranges into one region per (section, enclosing function),
// each named `spec`: ranges outside every function first, then the functions
// in symbol-table order.
std::vector<region> regions_from_ranges(const binary& bin, std::string_view spec,
                                        std::vector<addr_range> ranges);

}  // namespace qelt
