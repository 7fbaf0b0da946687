#include "main/memory_policy.h"

#include <malloc.h>

namespace qelt {

void keep_freed_memory() {
  // A threshold set by hand also stops glibc from moving the other one.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Each worker thread allocates from a heap of its own, and each heap keeps
  // a free top up to this size: with eight workers a larger one held
  // hundreds of megabytes that no thread would use again, while a function
  // large enough to free more than this is rare enough that faulting its
  // pages in again costs little.
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

void give_back_large_blocks() { mallopt(M_MMAP_THRESHOLD, 4 << 20); }

}  // namespace qelt
