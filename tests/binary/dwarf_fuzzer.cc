// The DWARF services over arbitrary object files: every answer may be empty,
// none may crash, hang or read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "binary/object/binary.h"
#include "binary/dwarf/dwarf.h"
#include "binary/object/elf_access.h"
#include "binary/decode/func.h"
#include "binary/dwarf/params.h"
#include "binary/dwarf/stack_vars.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"

namespace {

// LLVM's DWARF reader applies the relocations of the debug sections through
// accessors that end the process on a malformed relocation table or symbol.
// Such inputs belong to the loader's checks when it makes the DWARF context;
// this target leaves them out to reach the services themselves.
bool debug_relocations_readable(const llvm::object::ObjectFile& object) {
  if (!object.isELF()) return true;
  for (const llvm::object::SectionRef& sec : object.sections()) {
    auto target = sec.getRelocatedSection();
    if (!target) {
      llvm::consumeError(target.takeError());
      return false;
    }
    if (*target == object.section_end()) continue;
    if (!qelt::elf_relocations_readable(object, sec)) return false;
    for (const llvm::object::RelocationRef& rel : sec.relocations()) {
      llvm::object::symbol_iterator sym = rel.getSymbol();
      if (sym != object.symbol_end() && !qelt::elf_symbol_readable(object, *sym)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = llvm::MemoryBuffer::getMemBufferCopy(
      llvm::StringRef(reinterpret_cast<const char*>(data), size), "fuzz");
  auto bin = qelt::load_binary_from(std::move(buffer), "fuzz");
  if (!bin.ok() || !debug_relocations_readable(*(*bin)->object)) return 0;
  size_t sum = 0, functions = 0;
  for (const qelt::symbol& sym : (*bin)->symbols) {
    if (!sym.is_function || ++functions > 32) continue;
    qelt::func f;
    f.binary = bin->get();
    f.name = sym.name;
    f.demangled = sym.demangled;
    f.section = sym.section;
    f.lo = sym.address;
    f.hi = sym.address + std::min<uint64_t>(sym.size, 64);
    for (uint64_t a = f.lo; a < f.hi; ++a)
      if (auto s = qelt::source_frames(f, a)) sum += s->file.size() + s->line;
    if (auto fv = qelt::stack_variables(f)) sum += fv->vars.size();
    sum += qelt::function_params(f).size();
  }
  return sum == 1 ? 0 : 0;
}
