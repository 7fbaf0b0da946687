#include "main/run/collect_regions.h"

#include <algorithm>
#include <utility>

#include "binary/object/binary.h"
#include "binary/region/binary_caches.h"
#include "core/absl_view.h"
#include "core/huge_pages.h"
#include "core/pool.h"
#include "core/release.h"
#include "main/run/exit.h"
#include "report/text.h"

namespace qelt {

std::vector<region> collect_regions(bool overview, const std::vector<std::string>& specs,
                                    const binary_caches& caches, bool names) {
  const binary& bin = caches.bin;
  std::vector<region> out;
  if (overview) {
    // One region per function symbol, made on the pool in slices: each has
    // its own name and range list.
    std::vector<const symbol*> functions;
    functions.reserve(bin.symbols.size());
    for (const symbol& s : bin.symbols)
      if (s.is_function) functions.push_back(&s);
    reserve_huge(out, functions.size());
    out.resize(functions.size());
    run_pool_in_slices(functions.size(), 4096, default_pool_width(),
                       [&](size_t k) { out[k] = region_of_symbol(*functions[k], names); });
    return out;
  }
  for (const std::string& spec : specs) {
    absl::StatusOr<std::vector<region>> regions = resolve(caches, spec);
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
