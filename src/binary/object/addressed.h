// What an address of a linked file is, apart from where the linker put it:
// the names through which two builds of one program tell their instructions
// alike when only their code or data moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qelt {

struct addressed_index;
struct binary;

// A place that code addresses, named without its address.
struct addressed {
  // The function, symbol, GOT entry ("got:" and the symbol it receives, or
  // the place of the address it receives) or section it lies in.
  std::string name;
  uint64_t offset = 0;  // from the start of that
  // In read-only data that no symbol names (constant pools, strings, jump
  // tables), the bytes there (at most 32 of them; 16 when the access size is
  // unknown): merged constants move within their section when others are
  // added, and keep their bytes.
  std::string constant;
};

// Whether two places, of two builds, are the same: the same name and offset,
// or, in unnamed read-only data, the same section and the same bytes.
bool same_place(const addressed& a, const addressed& b);

// The place at `address`, read with an access of `size` bytes (0: unknown):
// - in a code section, the function that holds it or the PLT stub that
//   starts there ("g@plt");
// - a slot that a dynamic relocation fills (a GOT entry);
// - inside a symbol (or at one of size 0), that symbol;
// - otherwise its section.
// The bare address when it lies in no section of the file. Relocatable
// objects name their targets through their relocations instead; here their
// addresses are only section offsets. `index` is make_addressed_index of
// `bin`; safe from any thread.
addressed addressed_place(const addressed_index& index, const binary& bin, uint64_t address,
                          uint32_t size);

// The names behind addressed_place: the file's symbols, the slots its dynamic
// relocations fill and its data sections, by address.
std::shared_ptr<const addressed_index> make_addressed_index(const binary& bin);

}  // namespace qelt
