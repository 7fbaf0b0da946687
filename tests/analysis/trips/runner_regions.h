/* The memory of the traced runners: region k starts at (k + 1) * 2^44 and
 * holds 64 MiB, so that arrays lie far apart and far above every number the
 * runs pass. Include after defining _GNU_SOURCE. */
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

enum { region_bytes = 64 << 20 };
static inline void *region(int k) {
  void *want = (void *)((unsigned long)(k + 1) << 44);
  void *p = mmap(want, region_bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (p != want) {
    perror("trip runner: mmap");
    exit(3);
  }
  return p;
}
