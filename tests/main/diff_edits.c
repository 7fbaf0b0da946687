// Builds of one library that a user compares: the same code after a small
// source edit (EDIT: one function changed, a line added above an inlining
// call, a function added), and at another optimisation level.
#include <stdint.h>

typedef struct {
  void *a, *b, *c;
} mem;
static const mem default_mem = {0, 0, 0};
void* sink(mem m);

// The edited functions; everything after them moves, and the edit's new
// constant comes before the constants of the functions below.
int first(int x) {
#ifdef EDIT
  return x * 3 + (x >> 2) * 7 - (x << 5);
#else
  return x * 3;
#endif
}

double first_scaled(double x) {
#ifdef EDIT
  return x * 2.75;
#else
  return x;
#endif
}

// Reads a constant that did not move, calls a function that did not move.
void* second(void) { return sink(default_mem); }

// Reads constants that moved within their section.
double affine(double x) { return x * 1.5 + 0.25; }

// A jump table that moved with the data, its entries with the code.
int pick(int k, int x) {
  switch (k) {
    case 0: return x + 11;
    case 1: return x * 13;
    case 2: return x - 17;
    case 3: return x ^ 19;
    case 4: return x | 23;
    case 5: return x & 29;
    default: return 0;
  }
}

static inline int count(const unsigned char* a, const unsigned char* b, int n) {
  int i = 0;
  while (i < n && a[i] == b[i]) i++;
  return i;
}

int matched(const unsigned char* a, const unsigned char* b, int n) {
#ifdef EDIT
#line 59
#endif
  // The edit adds a line here.
  return count(a, b, n);
}

// A short loop of unknown trips: scalar at -O2, vectorised at -O3.
typedef struct {
  uint32_t offset;
  uint32_t checksum;
} entry;
typedef struct {
  uint32_t hash_log;
} params;

void reduce_table(entry* table, const params* p, uint32_t r) {
  for (uint32_t u = 0; u < 1u << p->hash_log; u++) {
    if (table[u].offset < r)
      table[u].offset = 0;
    else
      table[u].offset -= r;
  }
}

// One function that -O3 clones for each of its three constant arguments.
__attribute__((noinline)) static uint32_t hash_run(const uint8_t* p, int n, int mls) {
  uint32_t h = 0;
  for (int i = 0; i < n; i++) {
    uint32_t v = 0;
    for (int k = 0; k < mls; k++) v = (v << 8) | p[i + k];
    h = h * 31 + v;
  }
  return h;
}
uint32_t hash4(const uint8_t* p, int n) { return hash_run(p, n, 4); }
uint32_t hash5(const uint8_t* p, int n) { return hash_run(p, n, 5); }
uint32_t hash6(const uint8_t* p, int n) { return hash_run(p, n, 6); }

#ifdef EDIT
uint32_t hash_added(const uint8_t* p, int n) {
  uint32_t s = 0;
  for (int i = 0; i < n; i++) s ^= p[i] * 7u;
  return s;
}
#endif
