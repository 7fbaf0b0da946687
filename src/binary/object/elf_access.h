// Careful access to ELF symbol and relocation tables. Several of LLVM's ELF
// accessors end the process on a malformed entry; the checks here let the
// loader read only tables and entries that those accessors can take, and skip
// the rest.
#pragma once

#include <utility>

#include "llvm/Object/ELFObjectFile.h"

namespace qelt {

// Calls fn with the object as its concrete ELF type; false when not ELF.
template <class Fn>
bool with_elf(const llvm::object::ObjectFile& object, Fn&& fn) {
  using namespace llvm::object;
  if (auto* e = llvm::dyn_cast<ELF64LEObjectFile>(&object)) return fn(*e), true;
  if (auto* e = llvm::dyn_cast<ELF32LEObjectFile>(&object)) return fn(*e), true;
  if (auto* e = llvm::dyn_cast<ELF64BEObjectFile>(&object)) return fn(*e), true;
  if (auto* e = llvm::dyn_cast<ELF32BEObjectFile>(&object)) return fn(*e), true;
  return false;
}

// The first static (or dynamic) symbol table and its number of entries, when
// that table lies wholly inside the file with entries of the right size;
// (null, 0) otherwise. LLVM reads only the first table of each kind.
template <class ELFT>
std::pair<const typename ELFT::Shdr*, size_t> elf_symbol_table(
    const llvm::object::ELFObjectFile<ELFT>& elf, bool dynamic) {
  const auto& file = elf.getELFFile();
  auto sections = file.sections();
  if (!sections) return llvm::consumeError(sections.takeError()), std::pair{nullptr, 0};
  unsigned type = dynamic ? llvm::ELF::SHT_DYNSYM : llvm::ELF::SHT_SYMTAB;
  for (const auto& shdr : *sections) {
    if (shdr.sh_type != type) continue;
    auto syms = file.symbols(&shdr);
    if (!syms) return llvm::consumeError(syms.takeError()), std::pair{nullptr, 0};
    return {&shdr, syms->size()};
  }
  return {nullptr, 0};
}

// The relocations of `sec` can be walked with LLVM's iterators.
bool elf_relocations_readable(const llvm::object::ObjectFile& object,
                              const llvm::object::SectionRef& sec);

// The entry behind `sym` (which may come from a relocation) can be read.
bool elf_symbol_readable(const llvm::object::ObjectFile& object, const llvm::object::SymbolRef& sym);

}  // namespace qelt
