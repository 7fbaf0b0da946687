#include "support/tiny_elf.h"

#include <cstring>

#include "llvm/BinaryFormat/ELF.h"

namespace qelt::test {

namespace {

template <class T>
void append(std::string& out, const T& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

// Appends `text` and a NUL to a string table and returns its offset.
uint32_t add_name(std::string& table, const std::string& text) {
  const auto at = static_cast<uint32_t>(table.size());
  table += text;
  table += '\0';
  return at;
}

void pad_to(std::string& out, size_t alignment) {
  while (out.size() % alignment != 0) out += '\0';
}

}  // namespace

std::string relocatable_elf(std::span<const uint8_t> text, std::span<const elf_function> functions) {
  using namespace llvm::ELF;
  enum : uint16_t { null_index, text_index, symtab_index, strtab_index, shstrtab_index, count };

  std::string strtab(1, '\0');
  std::vector<Elf64_Sym> symbols(1);  // the null symbol
  for (const elf_function& f : functions) {
    Elf64_Sym s{};
    s.st_name = add_name(strtab, f.name);
    s.setBindingAndType(STB_GLOBAL, STT_FUNC);
    s.st_shndx = text_index;
    s.st_value = f.offset;
    s.st_size = f.size;
    symbols.push_back(s);
  }
  std::string shstrtab(1, '\0');
  const uint32_t text_name = add_name(shstrtab, ".text");
  const uint32_t symtab_name = add_name(shstrtab, ".symtab");
  const uint32_t strtab_name = add_name(shstrtab, ".strtab");
  const uint32_t shstrtab_name = add_name(shstrtab, ".shstrtab");

  std::string out(sizeof(Elf64_Ehdr), '\0');
  pad_to(out, 16);
  const uint64_t text_at = out.size();
  out.append(reinterpret_cast<const char*>(text.data()), text.size());
  pad_to(out, 8);
  const uint64_t symtab_at = out.size();
  for (const Elf64_Sym& s : symbols) append(out, s);
  const uint64_t strtab_at = out.size();
  out += strtab;
  const uint64_t shstrtab_at = out.size();
  out += shstrtab;
  pad_to(out, 8);
  const uint64_t headers_at = out.size();

  Elf64_Shdr sections[count] = {};
  sections[text_index] = {text_name, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, text_at,
                          text.size(), 0, 0, 16, 0};
  sections[symtab_index] = {symtab_name, SHT_SYMTAB, 0, 0, symtab_at,
                            symbols.size() * sizeof(Elf64_Sym), strtab_index,
                            1,  // the first global symbol
                            8, sizeof(Elf64_Sym)};
  sections[strtab_index] = {strtab_name, SHT_STRTAB, 0, 0, strtab_at, strtab.size(), 0, 0, 1, 0};
  sections[shstrtab_index] = {shstrtab_name, SHT_STRTAB, 0, 0, shstrtab_at, shstrtab.size(),
                              0, 0, 1, 0};
  for (const Elf64_Shdr& s : sections) append(out, s);

  Elf64_Ehdr h{};
  std::memcpy(h.e_ident, ElfMagic, 4);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_REL;
  h.e_machine = EM_X86_64;
  h.e_version = EV_CURRENT;
  h.e_shoff = headers_at;
  h.e_ehsize = sizeof(Elf64_Ehdr);
  h.e_shentsize = sizeof(Elf64_Shdr);
  h.e_shnum = count;
  h.e_shstrndx = shstrtab_index;
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

}  // namespace qelt::test
