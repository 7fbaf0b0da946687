// Which function symbols a NAME spec names: exact names, then short names,
// then a glob; or a regular expression after "re:".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace qelt {

struct binary_caches;
struct glob;
struct symbol;

// Function symbols of the binary of `caches` named by `spec`, in symbol-table order. The first
// tier that finds anything wins: exact (name, demangled or stem, or the name
// as the file spells it: "_f" on Mach-O, whose names are shown without the
// "_"), short name
// (qualified or base name, or a qualified name ending in "::" spec), glob.
// An OK empty vector means nothing matched; a bad regular expression or glob
// is InvalidArgument.
absl::StatusOr<std::vector<const symbol*>> match_symbols(const binary_caches& caches,
                                                         std::string_view spec);

// How large a regular expression may grow once its bounded repetitions are
// written out, as the compiler does ((a{1,255}){1,255} is 65,025 copies of
// "a"): a larger one takes the compiler gigabytes or its stack and the
// matcher as long.
inline constexpr uint64_t max_regex_copies = 4096;

// The pattern after "re:" grows past max_regex_copies; match_symbols refuses
// it with InvalidArgument "regex too complex" without compiling it.
bool regex_too_complex(std::string_view pattern);

// A name that is no symbol of the binary (a function it calls but does not
// define): its raw name and its demangled form.
struct named {
  std::string_view name;
  std::string_view demangled;
};

// Positions in `names` of the names that `spec` names, by the same rules and
// tiers as `match_symbols`; `dropped` is what the file writes before the
// names and they are shown without (dropped_name_prefix).
absl::StatusOr<std::vector<size_t>> match_names(std::string_view spec,
                                                const std::vector<named>& names,
                                                std::string_view dropped = "");

// Glob test of one symbol: its demangled name, the demangled name without a
// leading return type (template functions), then the raw name.
bool symbol_glob_match(const glob& g, std::string_view raw, std::string_view demangled);

// The forms of a binary's symbol names that matching compares besides the
// names themselves. They take demangling, the costly part of matching, so
// they are made once per binary, on its first match, however many specs a
// run resolves.
struct symbol_name_forms {
  struct forms {
    // short_name of the symbol's name.
    std::string qualified, base;
    // How many leading bytes of the demangled name are the return type of a
    // function template and its blank; 0 when there is none.
    uint32_t return_type = 0;
  };
  // One per symbol of the binary, in table order; empty for marker symbols.
  std::vector<forms> of;
};

// The forms of the symbols of the binary of `caches`, made on the first call
// and kept there; safe on any thread.
const symbol_name_forms& name_forms(const binary_caches& caches);

}  // namespace qelt
