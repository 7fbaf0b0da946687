// Loops whose counterparts in another build are told by their source places:
// copies of one inlined loop at two call sites, a loop headed by an inlined
// load, one loop under ISA-suffixed names, a vectorised loop with its
// epilogue, a loop the other build unrolls, and two loops no rule tells
// apart. Build B defines BUILD_B where the two builds differ in source.
#include <stdint.h>

typedef unsigned char u8;

static inline uint64_t load64(const u8* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

// One loop, inlined at both call sites of two_sites; build A lays the first
// site's copy out first, build B the second's.
#ifdef BUILD_B
#define LIKELY_IN_A(x) __builtin_expect((x), 0)
#else
#define LIKELY_IN_A(x) __builtin_expect((x), 1)
#endif
static inline __attribute__((always_inline)) unsigned run_of(const u8* p, unsigned c) {
  const u8* s = p;
  while (*p == c) p++;
  return (unsigned)(p - s);
}

unsigned two_sites(const u8* p, unsigned c, int k) {
  unsigned a = 0, b = 0;
  if (LIKELY_IN_A(k != 0)) a = run_of(p, c);
  else b = run_of(p + 1, c);
  return a * 3 + b;
}

// The loop's head instruction is load64's load.
unsigned common_prefix(const u8* p, const u8* q, const u8* end) {
  const u8* s = p;
  while (p + 8 <= end) {
    uint64_t d = load64(p) ^ load64(q);
    if (d) return (unsigned)(p - s) + (unsigned)(__builtin_ctzll(d) >> 3);
    p += 8;
    q += 8;
  }
  return (unsigned)(p - s);
}

// One loop per instruction set, at lines far apart.
#ifndef BUILD_B
static inline void mix_rows_sse2(uint32_t* d, const uint32_t* s, int n) {
  for (int i = 0; i < n; i++) d[i] = (d[i] ^ s[i]) * 33u;
}
#define MIX_ROWS mix_rows_sse2
#endif

__attribute__((noinline)) uint32_t
#ifndef BUILD_B
fold_sse2
#else
fold_avx2
#endif
    (const uint32_t* s, int n) {
  uint32_t h = 0;
  for (int i = 0; i < n; i++) h += s[i] * 7u;
  return h;
}

#ifdef BUILD_B
static inline void mix_rows_avx2(uint32_t* d, const uint32_t* s, int n) {
  for (int i = 0; i < n; i++) d[i] = (d[i] ^ s[i]) * 33u;
}
#define MIX_ROWS mix_rows_avx2
#endif

void mix_all(uint32_t* d, const uint32_t* s, int n) { MIX_ROWS(d, s, n); }

// Rows of lengths read per row: the inner loop's trips are unknown.
void scale_rows(float* restrict y, const float* restrict x, const int* lens, int rows, float a) {
  for (int r = 0; r < rows; r++) {
    const int n = lens[r];
    for (int i = 0; i < n; i++) y[i] += a * x[i];
    y += n;
    x += n;
  }
}

// The same as scale_rows, for bytes, so that the unrolled build has no
// vector loop to pair.
void add_rows(u8* restrict y, const u8* restrict x, const int* lens, int rows) {
  for (int r = 0; r < rows; r++) {
    const int n = lens[r];
    for (int i = 0; i < n; i++) y[i] = (u8)(y[i] + x[i] * 3);
    y += n;
    x += n;
  }
}

// Two loops of one line and one body: nothing tells them apart.
#define SCAN(from, out) for (const int* at = (from); *at; at++) out += *at
void twins(const int* p, const int* q, int* out) {
  int s = 0, t = 0;
  SCAN(p, s); SCAN(q, t);
  out[0] = s;
  out[1] = t;
}
