// How much of a binary's code its function symbols cover. A stripped
// executable has none, a stripped shared library only its exported
// functions; the code in between is analysed only where address ranges name
// it.
#pragma once

#include <cstdint>

namespace qelt {

struct binary;

struct code_cover {
  // Bytes of the code sections, without the linker's stub sections (.plt*,
  // Mach-O __stubs and __stub_helper), which hold no functions.
  uint64_t code_bytes = 0;
  // Of those, the bytes inside no function symbol. A gap shorter than its
  // section's alignment (at most 64 bytes) is padding between two functions
  // and is not counted.
  uint64_t uncovered = 0;
  bool any_function = false;
};

code_cover code_cover_of(const binary& bin);

}  // namespace qelt
