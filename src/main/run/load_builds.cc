#include "main/run/load_builds.h"

#include <thread>
#include <utility>

#include "binary/object/binary.h"
#include "core/pool.h"
#include "llvm/Support/MemoryBuffer.h"

namespace qelt {

absl::StatusOr<std::vector<std::unique_ptr<binary>>> load_builds(
    std::span<const std::string> paths) {
  std::vector<absl::StatusOr<std::unique_ptr<binary>>> loaded(paths.size());
  // A file named twice (a build against itself) is mapped once: the later
  // build reads the bytes of the first one that named it, which every build
  // outlives (the run owns them all until it ends).
  std::vector<size_t> first_of(paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    first_of[k] = k;
    for (size_t j = 0; j < k; ++j)
      if (paths[j] == paths[k] && paths[k] != "-") {
        first_of[k] = j;
        break;
      }
  }
  auto load = [&](size_t k) {
    if (first_of[k] == k) return load_binary(paths[k]);
    const absl::StatusOr<std::unique_ptr<binary>>& first = loaded[first_of[k]];
    if (!first.ok()) return absl::StatusOr<std::unique_ptr<binary>>(first.status());
    return load_binary_from(
        llvm::MemoryBuffer::getMemBuffer((*first)->buffer->getMemBufferRef(),
                                         /*RequiresNullTerminator=*/false),
        paths[k]);
  };
  const bool together = default_pool_width() > 1;
  {
    // Each load splits its own tables across a pool, but its serial parts
    // (sorting the symbols, LLVM's PLT scan) run one thread at a time.
    // On one CPU they load one after the other, in the memory of one.
    std::vector<std::jthread> others;
    for (size_t k = 1; k < paths.size() && together; ++k)
      if (first_of[k] == k) others.push_back(start_aside([&, k] { loaded[k] = load(k); }));
    for (size_t k = 0; k < paths.size(); ++k)
      if (k == 0 || !together) loaded[k] = load(k);
  }
  // The files named again, once what they read is loaded.
  for (size_t k = 1; k < paths.size() && together; ++k)
    if (first_of[k] != k) loaded[k] = load(k);
  std::vector<std::unique_ptr<binary>> out;
  for (absl::StatusOr<std::unique_ptr<binary>>& b : loaded) {
    if (!b.ok()) return b.status();
    out.push_back(*std::move(b));
  }
  return out;
}

}  // namespace qelt
