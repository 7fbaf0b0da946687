/*
 * Reduces each build's regions to a set of symbols and then walks the symbol table against it, so
 * lines come in table order and a function shown by several regions is printed once.
 */
#include "main/list_mode.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "binary/object/binary.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "main/run/build_caches.h"
#include "main/run/collect_regions.h"
#include "report/text.h"

namespace qelt {

std::string list_line(const symbol& sym) {
  // A suffix that the demangled name already shows (".cold" of "foo.cold")
  // needs no tag.
  std::string tag;
  // With the suffix ".cold", a demangled "foo" is listed as "foo [.cold]".
  if (!sym.suffix.empty() && sym.demangled.find(sym.suffix) == std::string_view::npos)
    tag = qelt::format(" [{}]", sym.suffix);
  return qelt::format("  {:#10x} {:>7}  {}{}\n", sym.address, sym.size, visible(sym.demangled),
                      visible(tag));
}

int run_list_mode(std::span<const std::unique_ptr<build_caches>> builds,
                  const std::vector<std::string>& specs, llvm::raw_ostream& out) {
  for (const std::unique_ptr<build_caches>& build : builds) {
    const binary* bin = &build->loaded.bin;
    std::vector<region> regions = collect_regions(specs.empty(), specs, build->loaded);
    // Compares addresses, not names: r.symbol has to point into this build's own symbols for the
    // lookup below to match.
    absl::flat_hash_set<const symbol*> listed;
    // A region without a symbol adds no line.
    for (const region& r : regions)
      if (r.symbol != nullptr) listed.insert(r.symbol);
    out << visible(bin->file_path) << "\n";
    for (const symbol& s : bin->symbols)
      if (s.is_function && listed.contains(&s)) out << list_line(s);
  }
  return 0;
}

}  // namespace qelt
