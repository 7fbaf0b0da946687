#include "core/pool.h"

#include <sched.h>

#include <cerrno>

namespace qelt {

namespace {

// The number of CPUs in the calling thread's affinity mask; 0 when it cannot
// be read. The mask is sized for the kernel's CPU count, which may exceed
// the fixed cpu_set_t.
unsigned affinity_cpus() {
  for (size_t cpus = 1024; cpus <= (size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int err = errno;
    const unsigned count = rc == 0 ? static_cast<unsigned>(CPU_COUNT_S(bytes, set)) : 0;
    CPU_FREE(set);
    if (rc == 0 || err != EINVAL) return count;
  }
  return 0;
}

}  // namespace

unsigned default_pool_width() {
  unsigned width = std::thread::hardware_concurrency();
  const unsigned allowed = affinity_cpus();
  if (allowed > 0 && (width == 0 || allowed < width)) width = allowed;
  return std::max(1u, width);
}

}  // namespace qelt
