#include "main/memory_policy.h"

#include <malloc.h>

namespace qelt {

void keep_freed_memory() {
  // A threshold set by hand also stops glibc from moving the other one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace qelt
