#include "main/run/load_builds.h"

#include <thread>
#include <utility>

#include "binary/object/binary.h"
#include "core/pool.h"

namespace qelt {

absl::StatusOr<std::vector<std::unique_ptr<binary>>> load_builds(
    std::span<const std::string> paths) {
  std::vector<absl::StatusOr<std::unique_ptr<binary>>> loaded(paths.size());
  {
    // Each load splits its own tables across a pool, but its serial parts
    // (sorting the symbols, LLVM's PLT scan) run one thread at a time.
    // On one CPU they load one after the other, in the memory of one.
    const bool together = default_pool_width() > 1;
    std::vector<std::jthread> others;
    for (size_t k = 1; k < paths.size() && together; ++k)
      others.push_back(start_aside([&, k] { loaded[k] = load_binary(paths[k]); }));
    for (size_t k = 0; k < paths.size(); ++k)
      if (k == 0 || !together) loaded[k] = load_binary(paths[k]);
  }
  std::vector<std::unique_ptr<binary>> out;
  for (absl::StatusOr<std::unique_ptr<binary>>& b : loaded) {
    if (!b.ok()) return b.status();
    out.push_back(*std::move(b));
  }
  return out;
}

}  // namespace qelt
