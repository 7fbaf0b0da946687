// Two builds of these functions: build B adds -mavx2 and -DBUILD_B. The diff
// pairs what corresponds: an SSE loop with its AVX2 form, loops only when
// their source lines are close, paths of a capped loop only where they take
// the same branches, a renamed function by position, and loops that do four
// and one element per iteration.

// Vectorised with SSE2 in build A and AVX2 in build B: a main loop, a
// narrower vector epilogue and a scalar tail in each, all on one line.
struct window {
  unsigned short *end;
  unsigned pad;
  unsigned n;
};
void slide(struct window *s, unsigned short w) {
  unsigned short *p = s->end;
  unsigned n = s->n;
  do {
    unsigned short m = *--p;
    *p = (unsigned short)(m >= w ? m - w : 0);
  } while (--n);
}

// Both builds have the first loop; the second is a loop of build A alone,
// and build B has one of its own further down, which is no partner for it.
long tails(const long *p, long n) {
  long s = 0;
#pragma clang loop vectorize(disable) unroll(disable)
  for (long i = 0; i < n; ++i)
    s += p[i];
#ifndef BUILD_B
#pragma clang loop vectorize(disable) unroll(disable)
  for (long j = 0; j < n; ++j)
    s ^= p[j] >> 3;
#else
  s *= 7;
  s += n;
  s ^= n >> 2;
  s -= 11;
#pragma clang loop vectorize(disable) unroll(disable)
  for (long k = 0; k < n; ++k)
    s -= p[k] * 5;
#endif
  return s;
}

// Four independent branches in one loop: sixteen paths, of which each build
// keeps eight. Build B expects one branch the other way round: the first in
// branchy, so that the two builds keep paths through different branches,
// the last in branchy_last, so that they keep the same eight in another
// order.
volatile int seen;
#ifdef BUILD_B
#define FLIP(c) __builtin_expect((c), 0)
#else
#define FLIP(c) __builtin_expect((c), 1)
#endif
void branchy(const int *p, long n) {
  for (long i = 0; i < n; ++i) {
    const int x = p[i];
    if (FLIP(x & 1))
      seen = 1;
    if (x & 2)
      seen = 2;
    if (x & 4)
      seen = 3;
    if (x & 8)
      seen = 4;
  }
}

void branchy_last(const int *p, long n) {
  for (long i = 0; i < n; ++i) {
    const int x = p[i];
    if (x & 1)
      seen = 1;
    if (x & 2)
      seen = 2;
    if (x & 4)
      seen = 3;
    if (FLIP(x & 8))
      seen = 4;
  }
}

// Renamed between the builds.
#ifndef BUILD_B
long old_name(long a, long b) { return a * 3 + b; }
#else
long new_name(long a, long b) { return a * 3 - b; }
#endif

// Four bytes per iteration in build A, one in build B.
long sum_bytes(const unsigned char *p, long n) {
  long s = 0;
#ifndef BUILD_B
#pragma clang loop vectorize(disable) unroll_count(4)
#else
#pragma clang loop vectorize(disable) unroll(disable)
#endif
  for (long i = 0; i < n; ++i)
    s += p[i];
  return s;
}
