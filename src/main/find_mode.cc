#include "main/find_mode.h"

#include "binary/object/binary.h"
#include "llvm/Support/raw_ostream.h"
#include "main/collect_regions.h"
#include "main/exit.h"
#include "main/find.h"
#include "main/find_scan.h"
#include "report/find_output.h"
#include "report/json_document.h"

namespace qelt {

void run_find_mode(const std::vector<std::unique_ptr<binary>>& binaries,
                   const run_settings& settings, unsigned width) {
  // Build A's regions first; the result points into this list, so it is
  // complete before the search starts. Only the instructions that match are
  // kept, so memory follows the matches, not the binaries.
  std::vector<region_analysis> analyses;
  for (const std::unique_ptr<binary>& bin : binaries) {
    std::vector<region> regions = collect_regions(settings.overview, settings.specs, *bin);
    std::vector<region_analysis> part =
        decode_for_find(*bin, regions, settings.att, settings.finds, width);
    // Moved whole when it is the first: a record is large, and growing a
    // second list of them would hold both at once.
    if (analyses.empty()) {
      analyses = std::move(part);
      continue;
    }
    analyses.reserve(analyses.size() + part.size());
    for (region_analysis& ra : part) analyses.push_back(std::move(ra));
  }
  find_result result = find_mnemonics(analyses, settings.finds);
  if (settings.json)
    write_json_document(llvm::outs(),
                        [&](llvm::json::OStream& json) { json_find_body(result, json); });
  else
    print_find(llvm::outs(), result);
  flush_and_exit(result.matches.empty() ? 1 : 0);
}

}  // namespace qelt
