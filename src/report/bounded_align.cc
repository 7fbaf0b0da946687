#include "report/align_insns.h"

namespace qelt {

std::optional<std::vector<align_op>> bounded_align(int32_t, int32_t,
                                                   absl::FunctionRef<bool(int32_t, int32_t)>,
                                                   int32_t) {
  return std::nullopt;
}

}  // namespace qelt
