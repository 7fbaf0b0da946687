#include "binary/object/plt.h"

#include <algorithm>

#include "binary/object/demangle.h"
#include "binary/object/elf_access.h"
#include "binary/object/symbols.h"
#include "core/pool.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/Object/ELFObjectFile.h"

namespace qelt {

namespace {

namespace obj = llvm::object;

// LLVM walks the relocations of these sections to find the PLT's symbols;
// a malformed table there would end the process.
bool plt_relocations_readable(const obj::ObjectFile& object) {
  for (const obj::SectionRef& sec : object.sections()) {
    auto name = sec.getName();
    if (!name) {
      llvm::consumeError(name.takeError());
      continue;
    }
    if ((*name == ".rela.plt" || *name == ".rel.plt" || *name == ".rela.dyn" ||
         *name == ".rel.dyn") &&
        !elf_relocations_readable(object, sec))
      return false;
  }
  return true;
}

}  // namespace

std::vector<plt_entry> read_plt_entries(const obj::ObjectFile& object, bool relocatable,
                                        const llvm::MCSubtargetInfo* sti) {
  std::vector<plt_entry> entries;
  auto* elf = llvm::dyn_cast<obj::ELFObjectFileBase>(&object);
  if (elf == nullptr || relocatable || sti == nullptr) return entries;
  if (!plt_relocations_readable(*elf)) return entries;
  for (const obj::ELFPltEntry& e : elf->getPltEntries(*sti)) {
    if (!e.Symbol) continue;
    obj::SymbolRef sym(*e.Symbol, elf);
    if (!elf_symbol_readable(*elf, sym)) continue;
    auto name = sym.getName();
    if (!name) {
      llvm::consumeError(name.takeError());
      continue;
    }
    std::string_view clean = clean_symbol_name(*elf, std::string_view(name->data(), name->size()));
    if (clean.empty()) continue;
    plt_entry out;
    out.address = e.Address;
    out.name = std::string(clean);
    entries.push_back(std::move(out));
  }
  // A binary that leaves many references open has as many entries, each
  // demangled on its own.
  run_pool(entries.size(), default_pool_width(), [&](size_t k) {
    plt_entry& e = entries[k];
    e.demangled = demangle_bounded(e.name);
  });
  std::sort(entries.begin(), entries.end(),
            [](const plt_entry& a, const plt_entry& b) { return a.address < b.address; });
  return entries;
}

const plt_entry* plt_entry_at(std::span<const plt_entry> entries, uint64_t address) {
  // Most addresses asked about lie in the code, outside the PLT's range.
  if (entries.empty() || address < entries.front().address || address > entries.back().address)
    return nullptr;
  // The stubs of a PLT are 16 bytes apart: where they are, the entry is
  // found at its place without a search (the first of equal addresses, as
  // the search finds it).
  if (const uint64_t k = (address - entries.front().address) / 16;
      k < entries.size() && entries[k].address == address &&
      (k == 0 || entries[k - 1].address != address))
    return &entries[k];
  auto it = std::lower_bound(entries.begin(), entries.end(), address,
                             [](const plt_entry& e, uint64_t a) { return e.address < a; });
  return it != entries.end() && it->address == address ? &*it : nullptr;
}

}  // namespace qelt
