/*
 * Turns an address of a linked file into a name and offset that can be compared between two
 * builds. make_addressed_index collects symbols, relocated slots and data sections once and sorts
 * them for binary search; addressed_place then only reads that index together with the binary. A
 * lookup tries relocated slots first, then functions and PLT stubs, then other symbols, and falls
 * back to sections. same_place compares two results, using the constant bytes when the offsets
 * differ.
 */
#include "binary/object/addressed.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "binary/object/binary.h"
#include "binary/object/elf_access.h"
#include "binary/object/expected_value.h"
#include "binary/object/function_names.h"
#include "binary/object/plt.h"
#include "binary/object/symbols.h"
#include "llvm/Object/ELFObjectFile.h"
#include "llvm/Object/ObjectFile.h"

namespace qelt {

namespace obj = llvm::object;

// The names borrow the file's memory, so the binary must outlive the index. Both vectors must be
// sorted by address before a lookup, since the searches use upper_bound.
struct addressed_index {
  // The names are views into the file's string tables, which live as long
  // as the binary: a large file has hundreds of thousands of them.
  struct named {
    uint64_t address = 0;
    uint64_t size = 0;
    std::string_view name;
  };
  struct data_section {
    uint64_t address = 0;
    uint64_t size = 0;
    std::string name;
    // Read-only bytes with contents in the file; empty otherwise.
    llvm::ArrayRef<uint8_t> constant;
  };
  std::vector<named> symbols;  // every symbol with a section, by address
  std::vector<data_section> sections;  // allocated sections, by address
  // The slots that dynamic relocations fill: the symbol's name, or for a
  // relocation without symbol the address it stores.
  absl::flat_hash_map<uint64_t, std::string_view> slot_names;
  absl::flat_hash_map<uint64_t, uint64_t> slot_addresses;
};

namespace {

// At most this many symbols before an address are looked at for one that
// holds it.
constexpr size_t symbol_look_back = 16;
constexpr uint32_t max_constant_bytes = 32;
constexpr uint32_t default_constant_bytes = 16;

// Reads the static table and then the dynamic one. A symbol present in both is stored twice, which
// does no harm because both entries give the same name and address.
template <class ELFT>
void add_elf_symbols(const obj::ELFObjectFile<ELFT>& elf, addressed_index& index) {
  for (bool dynamic : {false, true}) {
    auto [table, count] = elf_symbol_table(elf, dynamic);
    // Entry 0 of an ELF symbol table is the null symbol.
    for (size_t e = 1; e < count; ++e) {
      const obj::ELFSymbolRef sym = elf.toSymbolRef(table, static_cast<unsigned>(e));
      const uint8_t type = sym.getELFType();
      // Section and file symbols name no object of the program, and the value of a TLS symbol is
      // an offset into the thread-local block, not an address.
      if (type == llvm::ELF::STT_SECTION || type == llvm::ELF::STT_FILE ||
          type == llvm::ELF::STT_TLS)
        continue;
      auto name = value_of(sym.getName());
      auto address = value_of(sym.getAddress());
      auto sec = value_of(sym.getSection());
      if (!name || name->empty() || !address || !sec || *sec == elf.section_end()) continue;
      const std::string_view clean =
          clean_symbol_name(elf, std::string_view(name->data(), name->size()));
      if (clean.empty()) continue;
      index.symbols.push_back({*address, sym.getSize(), clean});
    }
  }
}

// Only allocated relocation sections count: those are the ones present at run time for the dynamic
// loader, whereas relocations that a linker merely kept in the file are not allocated.
template <class ELFT>
void add_elf_slots(const obj::ELFObjectFile<ELFT>& elf, addressed_index& index) {
  for (const obj::SectionRef& sec : elf.sections()) {
    const auto* shdr = elf.getSection(sec.getRawDataRefImpl());
    if (shdr == nullptr || !(shdr->sh_flags & llvm::ELF::SHF_ALLOC) ||
        (shdr->sh_type != llvm::ELF::SHT_RELA && shdr->sh_type != llvm::ELF::SHT_REL))
      continue;
    // This check has to come before the loop, because LLVM's relocation iterators end the process
    // on a malformed table.
    if (!elf_relocations_readable(elf, sec)) continue;
    for (const obj::RelocationRef& rel : sec.relocations()) {
      const uint64_t at = rel.getOffset();
      const obj::symbol_iterator sym = rel.getSymbol();
      if (sym != elf.symbol_end()) {
        if (!elf_symbol_readable(elf, *sym)) continue;
        auto name = value_of(sym->getName());
        if (!name || name->empty()) continue;
        // When several relocations fill one slot, the first one read keeps it.
        index.slot_names.try_emplace(
            at, clean_symbol_name(elf, std::string_view(name->data(), name->size())));
      } else if (shdr->sh_type == llvm::ELF::SHT_RELA) {
        // R_X86_64_RELATIVE and its kin store base + addend.
        if (auto addend = value_of(obj::ELFRelocationRef(rel).getAddend()))
          index.slot_addresses.try_emplace(at, static_cast<uint64_t>(*addend));
      }
    }
  }
}

template <class ELFT>
void add_elf_sections(const obj::ELFObjectFile<ELFT>& elf, addressed_index& index) {
  for (const obj::SectionRef& sec : elf.sections()) {
    const auto* shdr = elf.getSection(sec.getRawDataRefImpl());
    if (shdr == nullptr || !(shdr->sh_flags & llvm::ELF::SHF_ALLOC) || sec.isText()) continue;
    addressed_index::data_section out;
    out.address = sec.getAddress();
    out.size = sec.getSize();
    if (auto name = value_of(sec.getName())) out.name = name->str();
    // Writable data may change at run time and NOBITS sections have no bytes in the file, so
    // neither can identify a constant. Requiring the full section size lets in_section slice by
    // offsets checked against size alone.
    if (!(shdr->sh_flags & llvm::ELF::SHF_WRITE) && shdr->sh_type != llvm::ELF::SHT_NOBITS)
      if (auto data = value_of(sec.getContents()); data && data->size() == out.size)
        out.constant = llvm::arrayRefFromStringRef(*data);
    index.sections.push_back(std::move(out));
  }
}

}  // namespace

// Without an object, or for a relocatable one, the index stays empty. Formats other than ELF get
// sections only, without constant bytes, so their data places compare by name and offset.
std::shared_ptr<const addressed_index> make_addressed_index(const binary& bin) {
  auto index = std::make_shared<addressed_index>();
  if (bin.object == nullptr || bin.relocatable) return index;
  with_elf(*bin.object, [&](const auto& elf) {
    add_elf_symbols(elf, *index);
    add_elf_slots(elf, *index);
    add_elf_sections(elf, *index);
  });
  if (!bin.object->isELF()) {
    // Other formats: their non-code sections by offset.
    for (const obj::SectionRef& sec : bin.object->sections()) {
      if (sec.isText() || sec.getAddress() == 0) continue;
      addressed_index::data_section out;
      out.address = sec.getAddress();
      out.size = sec.getSize();
      if (auto name = value_of(sec.getName())) out.name = name->str();
      index->sections.push_back(std::move(out));
    }
  }
  // Ordering equal addresses by name makes the choice among aliases independent of table order.
  // For "a" and "b" at one address, in_symbol steps back from the end and meets "b" first.
  std::sort(index->symbols.begin(), index->symbols.end(),
            [](const addressed_index::named& x, const addressed_index::named& y) {
              return std::tie(x.address, x.name) < std::tie(y.address, y.name);
            });
  std::sort(index->sections.begin(), index->sections.end(),
            [](const addressed_index::data_section& x, const addressed_index::data_section& y) {
              return x.address < y.address;
            });
  return index;
}

namespace {

// The function symbol holding `address`, else the PLT stub starting there.
std::optional<addressed> in_function(const binary& bin, uint64_t address) {
  const std::optional<uint32_t> s = text_section_at(bin.sections, address);
  if (!s) return std::nullopt;
  if (const symbol* f = enclosing_function(bin, *s, address))
    return addressed{std::string(f->name), address - f->address, {}};
  if (const plt_entry* stub = plt_entry_of(bin, address))
    return addressed{stub->name + "@plt", 0, {}};
  return std::nullopt;
}

// Finds the nearest symbol at or before the address that holds it. With a symbol at 0x1000 of size
// 0x100 and another at 0x1010 of size 8, address 0x1040 is 0x30 into the second, too far, so the
// walk goes on to the first and returns offset 0x40. The limit on steps bounds the cost where many
// small symbols precede an address.
std::optional<addressed> in_symbol(const addressed_index& index, uint64_t address) {
  auto it = std::upper_bound(index.symbols.begin(), index.symbols.end(), address,
                             [](uint64_t a, const addressed_index::named& s) {
                               return a < s.address;
                             });
  for (size_t k = 0; k < symbol_look_back && it != index.symbols.begin(); ++k) {
    --it;
    const uint64_t offset = address - it->address;
    // Offset 0 is accepted whatever the size, so that symbols of size 0 can match at their own
    // address.
    if (offset == 0 || offset < it->size) return addressed{std::string(it->name), offset, {}};
  }
  return std::nullopt;
}

// Last resort, for addresses that neither a function, a stub nor a symbol claims. Code sections
// come from the binary, because the index leaves them out.
addressed in_section(const binary& bin, const addressed_index& index, uint64_t address,
                     uint32_t size) {
  if (const std::optional<uint32_t> s = text_section_at(bin.sections, address))
    return addressed{bin.sections[*s].name, address - bin.sections[*s].address, {}};
  auto it = std::upper_bound(index.sections.begin(), index.sections.end(), address,
                             [](uint64_t a, const addressed_index::data_section& s) {
                               return a < s.address;
                             });
  while (it != index.sections.begin()) {
    --it;
    const uint64_t offset = address - it->address;
    // Starting before the address is not enough: the section must also reach it. A section of size
    // 0 never matches.
    if (offset >= it->size) continue;
    addressed out{it->name, offset, {}};
    if (!it->constant.empty()) {
      // An access of 64 bytes is cut to 32, and an unknown size takes 16. If only 20 bytes remain
      // in the section, at most 20 are taken, so the slice stays inside it.
      const uint64_t want = size ? std::min(size, max_constant_bytes) : default_constant_bytes;
      const llvm::ArrayRef<uint8_t> bytes =
          it->constant.slice(offset, std::min<uint64_t>(want, it->size - offset));
      out.constant.assign(bytes.begin(), bytes.end());
    }
    return out;
  }
  // An empty name marks an address outside the known sections; the offset then carries the address
  // itself.
  return addressed{"", address, {}};
}

addressed place_of(const binary& bin, const addressed_index& index, uint64_t address,
                   uint32_t size) {
  if (std::optional<addressed> f = in_function(bin, address)) return *std::move(f);
  if (std::optional<addressed> sym = in_symbol(index, address)) return *std::move(sym);
  return in_section(bin, index, address, size);
}

}  // namespace

// The name must match in either case. Eight equal bytes at offset 0x10 of .rodata in one build and
// at 0x40 in the other are the same place. Empty constants are not compared, otherwise two
// different offsets within one function would pass as equal.
bool same_place(const addressed& a, const addressed& b) {
  if (a.name != b.name) return false;
  return a.offset == b.offset || (!a.constant.empty() && a.constant == b.constant);
}

// Slots are looked up before anything else, since a slot also lies in a data section and would
// otherwise be named by its own position instead of by what it receives. Only the exact start of a
// slot matches.
addressed addressed_place(const addressed_index& index, const binary& bin, uint64_t address,
                          uint32_t size) {
  if (auto it = index.slot_names.find(address); it != index.slot_names.end())
    return addressed{"got:" + std::string(it->second), 0, {}};
  if (auto it = index.slot_addresses.find(address); it != index.slot_addresses.end()) {
    // The slot holds an address of the file itself: named by that place.
    addressed held = place_of(bin, index, it->second, 0);
    held.name.insert(0, "got:");
    return held;
  }
  return place_of(bin, index, address, size);
}

}  // namespace qelt
