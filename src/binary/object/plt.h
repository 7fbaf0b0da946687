// The PLT entries of a linked ELF file: the stubs through which its code
// calls functions of shared libraries, each named by the symbol it jumps to.
#pragma once

#include <cstdint>
#include <string>

namespace qelt {

struct binary;

// One PLT stub.
struct plt_entry {
  uint64_t address = 0;
  // The symbol's name (cleaned as symbol names are) and its demangled form.
  std::string name;
  std::string demangled;
};

// Fills `bin.plt_entries`, sorted by address, for a linked ELF file (nothing
// for other files). Entries whose tables cannot be read safely are left out.
void read_plt_entries(binary& bin);

// The entry that starts exactly at `address`, or null.
const plt_entry* plt_entry_at(const binary& bin, uint64_t address);

}  // namespace qelt
