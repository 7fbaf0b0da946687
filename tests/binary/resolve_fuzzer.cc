// Region resolution over arbitrary binaries: every spec form either resolves
// or fails with a status, never crashes, hangs or reads out of bounds, and
// never succeeds with no region.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "binary/object/binary.h"
#include "binary/region/binary_caches.h"
#include "binary/region/region.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = llvm::MemoryBuffer::getMemBufferCopy(
      llvm::StringRef(reinterpret_cast<const char*>(data), size), "fuzz");
  auto bin = qelt::load_binary_from(std::move(buffer), "fuzz");
  if (!bin.ok()) return 0;
  static const char* const specs[] = {
      "mark:loop", "inline:*", "loop.c:1-100000", ":0-4294967295", "0x0+4096",
      "0x1000-0x2000", "callers:*", "*", "re:.", "main",
  };
  const qelt::binary_caches caches(**bin);
  for (const char* spec : specs) {
    auto regions = qelt::resolve(caches, spec);
    if (regions.ok() && regions->empty()) std::abort();
  }
  return 0;
}
