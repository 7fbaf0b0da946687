// Loading and the symbol-table build over arbitrary bytes: every input must
// load or be refused with a status, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "binary/dwarf/dwarf_context.h"
#include "binary/object/binary.h"
#include "binary/object/labels.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = llvm::MemoryBuffer::getMemBufferCopy(
      llvm::StringRef(reinterpret_cast<const char*>(data), size), "fuzz");
  auto bin = qelt::load_binary_from(std::move(buffer), "fuzz");
  if (!bin.ok()) return 0;
  // Touch what the readers touch: contents of code sections and labels.
  uint64_t sum = 0;
  for (const qelt::section& sec : (*bin)->sections)
    for (uint8_t b : sec.contents) sum += b;
  for (const qelt::symbol& sym : (*bin)->symbols) {
    sum += qelt::address_label(**bin, sym.section, sym.address).size();
    sum += qelt::address_label(**bin, sym.section, sym.address + sym.size).size();
  }
  // Making the DWARF reader applies every relocation of the debug sections.
  const qelt::dwarf_reader dw(**bin);
  dwarf_context(dw);
  return sum == 1 ? 0 : 0;
}
