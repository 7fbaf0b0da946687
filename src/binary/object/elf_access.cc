/*
 * Tests whether a relocation section or a symbol entry can be read, by making LLVM's checked
 * lookups once and turning an error into false. Both public functions use with_elf to reach the
 * concrete ELF type, since the lookups depend on word size and byte order. Each error is consumed,
 * because LLVM's checked builds abort on one dropped unhandled.
 */
#include "binary/object/elf_access.h"

namespace qelt {

namespace {

template <class ELFT>
bool relocations_readable(const llvm::object::ELFObjectFile<ELFT>& elf,
                          const llvm::object::SectionRef& sec) {
  const auto& file = elf.getELFFile();
  const auto* shdr = elf.getSection(sec.getRawDataRefImpl());
  switch (shdr->sh_type) {
    case llvm::ELF::SHT_REL:
    case llvm::ELF::SHT_RELA: {
      // Entry size, bounds and the linked symbol table: without them LLVM
      // divides by zero or gives up on the process.
      bool ok = true;
      if (shdr->sh_type == llvm::ELF::SHT_REL) {
        auto rels = file.rels(*shdr);
        if (!rels) ok = false, llvm::consumeError(rels.takeError());
      } else {
        auto relas = file.relas(*shdr);
        if (!relas) ok = false, llvm::consumeError(relas.takeError());
      }
      if (!ok) return false;
      // Fails when sh_link is an index past the section table.
      auto link = file.getSection(shdr->sh_link);
      if (!link) return llvm::consumeError(link.takeError()), false;
      return true;
    }
    case llvm::ELF::SHT_CREL: {
      // CREL entries vary in length, so there is no entry size to test.
      auto contents = file.getSectionContents(*shdr);
      if (!contents) return llvm::consumeError(contents.takeError()), false;
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

bool elf_relocations_readable(const llvm::object::ObjectFile& object,
                              const llvm::object::SectionRef& sec) {
  // Stays true for a non-ELF object, where with_elf never runs the lambda.
  bool ok = true;
  with_elf(object, [&](const auto& elf) { ok = relocations_readable(elf, sec); });
  return ok;
}

bool elf_symbol_readable(const llvm::object::ObjectFile& object, const llvm::object::SymbolRef& sym) {
  bool ok = true;
  with_elf(object, [&](const auto& elf) {
    auto entry = elf.getSymbol(sym.getRawDataRefImpl());
    if (!entry) ok = false, llvm::consumeError(entry.takeError());
  });
  return ok;
}

}  // namespace qelt
