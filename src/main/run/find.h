// The mnemonic search of --find: which instructions of the analysed regions
// have a mnemonic matching one of the globs, and how many per mnemonic and
// binary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.h"
#include "report/find_result.h"

namespace qelt {

struct binary;
struct region_analysis;
struct symbol;

// One instruction that the search kept: its address and text, and the length
// of its mnemonic (the start of the text).
struct found_insn {
  uint64_t address = 0;
  std::string text;
  uint32_t mnemonic_size = 0;

  std::string_view mnemonic() const { return std::string_view(text).substr(0, mnemonic_size); }
};

// What the search keeps of one region: its binary, the section and name of
// the function it was decoded in, and its instructions that a pattern may
// match, in address order. The name is that of the symbol `named` (which the
// binary keeps) or, for a function under no symbol, `own_name`.
struct found_region {
  const ::qelt::binary* binary = nullptr;
  const ::qelt::symbol* named = nullptr;
  std::string own_name;
  uint32_t section = 0;
  std::vector<found_insn> insns;

  std::string_view function() const;
};

// The patterns as lower-cased globs, in order. A pattern that does not
// compile is left out, and reported on standard error when `report`.
std::vector<glob> find_globs(std::span<const std::string> patterns, bool report);

// Whether one of `globs` matches `mnemonic`.
bool any_match(std::span<const glob> globs, std::string_view mnemonic);

// Searches the regions (in order) for instructions whose mnemonic matches one
// of the patterns (lower-cased globs, the first match decides). A pattern that
// does not compile is reported on standard error and left out. Each
// instruction is listed and counted once per binary, however many regions
// hold it.
find_result find_mnemonics(std::span<const region_analysis> regions,
                           std::span<const std::string> patterns);
// The same search over the kept regions of decode_for_find.
find_result find_mnemonics(std::span<const found_region> regions,
                           std::span<const std::string> patterns);

}  // namespace qelt
