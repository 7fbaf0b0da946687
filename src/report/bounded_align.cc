/*
 * Passes both bounded edit questions unchanged to the Myers functions, so the limit and an empty
 * result mean here what they mean there.
 */
#include "report/myers.h"

namespace qelt {

std::optional<int32_t> bounded_edits(int32_t n, int32_t m,
                                     absl::FunctionRef<bool(int32_t, int32_t)> eq,
                                     int32_t limit) {
  return myers_edits(n, m, eq, limit);
}

std::optional<std::vector<align_op>> bounded_align(
    int32_t n, int32_t m, absl::FunctionRef<bool(int32_t, int32_t)> eq, int32_t limit) {
  return myers_align(n, m, eq, limit);
}

}  // namespace qelt
