#include "main/find_mode.h"

#include "main/run/build_caches.h"
#include "binary/object/binary.h"
#include "llvm/Support/raw_ostream.h"
#include "main/run/collect_regions.h"
#include "main/run/exit.h"
#include "main/run/find.h"
#include "main/run/find_scan.h"
#include "report/find_output.h"
#include "report/json_document.h"

namespace qelt {

void run_find_mode(std::span<const std::unique_ptr<build_caches>> builds,
                   const run_settings& settings, unsigned width) {
  // Build A's regions first; the result points into this list, so it is
  // complete before the search starts. Only the instructions that match are
  // kept, so memory follows the matches, not the binaries.
  std::vector<found_region> found;
  for (const std::unique_ptr<build_caches>& build : builds) {
    const binary* bin = &build->loaded.bin;
    // A function under a symbol is named through the symbol table, so the
    // regions' own copies of those names need not stay while it decodes.
    std::vector<region> regions =
        collect_regions(settings.overview, settings.specs, build->loaded, /*names=*/false);
    std::vector<found_region> part =
        decode_for_find(*bin, regions, settings.att, settings.finds, width);
    if (found.empty()) {
      found = std::move(part);
      continue;
    }
    found.reserve(found.size() + part.size());
    for (found_region& r : part) found.push_back(std::move(r));
  }
  find_result result = find_mnemonics(std::span<const found_region>(found), settings.finds);
  if (settings.json)
    write_json_document(llvm::outs(),
                        [&](llvm::json::OStream& json) { json_find_body(result, json); });
  else
    print_find(llvm::outs(), result);
  flush_and_exit(result.matches.empty() ? 1 : 0);
}

}  // namespace qelt
