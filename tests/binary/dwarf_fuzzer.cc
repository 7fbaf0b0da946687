// The DWARF services over arbitrary object files: every answer may be empty,
// none may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "binary/object/binary.h"
#include "binary/object/elf_access.h"
#include "core/notices.h"
#include "fuzz_dwarf_services.h"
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
  size_t sum = qelt::test::ask_dwarf_services(**bin, 32, 64);
  // The problems found are the run's to report; here they only pile up.
  sum += qelt::take_notices().size();
  return sum == 1 ? 0 : 0;
}
