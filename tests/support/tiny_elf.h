// A small relocatable x86-64 ELF object made in memory: code bytes in one
// `.text` section and function symbols over it, nothing else (no
// relocations, no debug information).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelt::test {

struct elf_function {
  std::string name;
  uint64_t offset = 0;  // into .text
  uint64_t size = 0;    // may run past the end of .text
};

// The bytes of the object: global function symbols in the order given.
std::string relocatable_elf(std::span<const uint8_t> text, std::span<const elf_function> functions);

}  // namespace qelt::test
