// The split-DWARF readers over arbitrary split files. The in-memory targets
// never reach them: LLVM opens split files by name. Each input is written
// as a file beside a fixed skeleton object, as its package (when it holds a
// unit index) or else as the .dwo file its unit names, and the services that
// read split units run over it: source lines and inlining at every address,
// the inline: and FILE:L region forms, parameters and stack variables. No
// answer matters; none may crash, hang or read out of bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "binary/object/binary.h"
#include "binary/region/binary_caches.h"
#include "binary/region/region.h"
#include "core/notices.h"
#include "fuzz_dwarf_services.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/MemoryBuffer.h"

namespace {

// The skeleton names "fz_split.dwo" in the compilation directory ".", and
// is loaded under the name "fz_split.o", so both split files LLVM looks for
// lie in the working directory, a directory of this process's own.
constexpr const char* dwo_name = "fz_split.dwo";
constexpr const char* package_name = "fz_split.o.dwp";

std::string& skeleton() {
  static std::string bytes;
  return bytes;
}

void write_file(const char* name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ifstream in(QELT_SPLIT_SKELETON, std::ios::binary);
  skeleton().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (skeleton().empty()) {
    std::fprintf(stderr, "split_dwarf_fuzzer: cannot read %s\n", QELT_SPLIT_SKELETON);
    std::abort();
  }
  static char dir[] = "/tmp/qelt_split_fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
  // The directory goes when the run ends normally; after a crash it stays
  // with the input that caused it.
  std::atexit([] {
    unlink(dwo_name);
    unlink(package_name);
    rmdir(dir);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool package = bytes.find(".debug_cu_index") != std::string_view::npos ||
                       bytes.find(".debug_tu_index") != std::string_view::npos;
  unlink(dwo_name);
  unlink(package_name);
  write_file(package ? package_name : dwo_name, data, size);

  auto bin = qelt::load_binary_from(
      llvm::MemoryBuffer::getMemBufferCopy(skeleton(), "fz_split.o"), "fz_split.o");
  if (!bin.ok()) std::abort();  // the skeleton is a fixture
  const qelt::binary_caches caches(**bin);
  size_t sum = 0;
  for (const char* spec : {"inline:*", "dw_split.c:7", "dw_split.c:3"})
    if (auto regions = qelt::resolve(caches, spec); regions.ok()) sum += regions->size();
  sum += qelt::test::ask_dwarf_services(**bin, 8, 256);
  // The problems found are the run's to report; here they only pile up.
  sum += qelt::take_notices().size();
  return sum == 1 ? 0 : 0;
}
