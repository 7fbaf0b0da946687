// Where the code of a function without a size ends. Hand-written assembly
// often declares a function without giving its size and keeps constant tables
// after its last instruction; sizing such a function up to the next symbol
// would decode the tables as code.
#pragma once

#include <cstdint>
#include <vector>

#include "llvm/ADT/STLFunctionalExtras.h"

namespace qelt {

struct section;
struct symbol;
struct target;

// Every function symbol whose size loading filled in (size_filled) ends where
// its reached code does, when that is known and lies before the filled end.
// For ELF files, whose symbols carry sizes: a size-less one there is
// hand-written; other formats give no sizes at all, and a compiled function
// keeps the code that only the unwinder reaches (its landing pads) after its
// last return.
// `relocated` tells, for a section, whether bytes [lo, hi) hold a relocation.
void size_to_code(std::vector<symbol>& symbols, const std::vector<section>& sections,
                  const target& t,
                  llvm::function_ref<bool(uint32_t section, uint64_t lo, uint64_t hi)> relocated);

}  // namespace qelt
