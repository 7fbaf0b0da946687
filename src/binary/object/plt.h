// The PLT entries of a linked ELF file: the stubs through which its code
// calls functions of shared libraries, each named by the symbol it jumps to.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace llvm {
class MCSubtargetInfo;
namespace object {
class ObjectFile;
}  // namespace object
}  // namespace llvm

namespace qelt {

// One PLT stub.
struct plt_entry {
  uint64_t address = 0;
  // The symbol's name (cleaned as symbol names are) and its demangled form.
  std::string name;
  std::string demangled;
};

// The PLT entries of a linked ELF file (`relocatable` false), sorted by
// address; none for other files or without the target's subtarget `sti`.
// Entries whose tables cannot be read safely are left out.
std::vector<plt_entry> read_plt_entries(const llvm::object::ObjectFile& object, bool relocatable,
                                        const llvm::MCSubtargetInfo* sti);

// The entry of `entries` (sorted by address) that starts exactly at
// `address`, or null.
const plt_entry* plt_entry_at(std::span<const plt_entry> entries, uint64_t address);

}  // namespace qelt
