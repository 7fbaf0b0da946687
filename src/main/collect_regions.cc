#include "main/collect_regions.h"

#include <algorithm>
#include <utility>

#include "binary/object/binary.h"
#include "core/absl_view.h"
#include "core/huge_pages.h"
#include "core/release.h"
#include "main/exit.h"
#include "report/text.h"

namespace qelt {

std::vector<region> collect_regions(bool overview, const std::vector<std::string>& specs,
                                    const binary& bin, bool names) {
  std::vector<region> out;
  if (overview) {
    reserve_huge(out, bin.symbols.size());
    for (const symbol& s : bin.symbols)
      if (s.is_function) out.push_back(region_of_symbol(s, names));
    return out;
  }
  for (const std::string& spec : specs) {
    absl::StatusOr<std::vector<region>> regions = resolve(bin, spec);
    if (!regions.ok()) {
      // The message may quote symbol, file and section names of the binary.
      warn(visible(bin.file_path) + ": " + visible(from_absl(regions.status().message())));
      continue;
    }
    if (out.capacity() < out.size() + regions->size())
      reserve_huge(out, std::max(out.size() + regions->size(), 2 * out.capacity()));
    for (region& r : *regions) {
      if (!names && r.symbol != nullptr) release(r.name);
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace qelt
