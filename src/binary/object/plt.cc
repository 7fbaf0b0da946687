#include "binary/object/demangle.h"
#include "binary/object/plt.h"

#include <algorithm>

#include "binary/object/binary.h"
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

void read_plt_entries(binary& bin) {
  auto* elf = llvm::dyn_cast<obj::ELFObjectFileBase>(bin.object);
  if (elf == nullptr || bin.relocatable || !bin.target || !bin.target->sti) return;
  if (!plt_relocations_readable(*elf)) return;
  for (const obj::ELFPltEntry& e : elf->getPltEntries(*bin.target->sti)) {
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
    bin.plt_entries.push_back(std::move(out));
  }
  // A binary that leaves many references open has as many entries, each
  // demangled on its own.
  run_pool(bin.plt_entries.size(), default_pool_width(), [&](size_t k) {
    plt_entry& e = bin.plt_entries[k];
    e.demangled = demangle_bounded(e.name);
  });
  std::sort(bin.plt_entries.begin(), bin.plt_entries.end(),
            [](const plt_entry& a, const plt_entry& b) { return a.address < b.address; });
}

const plt_entry* plt_entry_at(const binary& bin, uint64_t address) {
  auto it = std::lower_bound(bin.plt_entries.begin(), bin.plt_entries.end(), address,
                             [](const plt_entry& e, uint64_t a) { return e.address < a; });
  return it != bin.plt_entries.end() && it->address == address ? &*it : nullptr;
}

}  // namespace qelt
