#include "analysis/path_summary.h"

#include <algorithm>
#include <cstdint>

namespace qelt {

void summarise_paths(unit_estimate& e) {
  e.bound_min = e.bound_max = 0;
  e.worst_path.reset();
  for (uint32_t j = 0; j < e.paths.size(); ++j) {
    const double b = e.paths[j].bound;
    if (j == 0) {
      e.bound_min = e.bound_max = b;
      e.worst_path = 0;
      continue;
    }
    e.bound_min = std::min(e.bound_min, b);
    // Strictly larger: of equal bounds the first path stays the worst.
    if (b > e.bound_max) {
      e.bound_max = b;
      e.worst_path = j;
    }
  }
}

}  // namespace qelt
