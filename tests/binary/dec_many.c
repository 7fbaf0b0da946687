/* Many small functions of different shapes, for decoding on many threads. */
#include <stddef.h>
#include <string.h>

/* Stamps out five small functions for a number N: a scaled sum, a memcpy to an offset, a
   lower-bound binary search, a loop of calls through a pointer and a dot product. N is pasted into
   each name and also used as a constant in each body, so copies of one shape differ in their
   constants as well as their symbols. TEN supplies ten consecutive numbers at a time. */
#define SHAPES(N)                                                              \
  double sum_##N(const double* a, size_t n) {                                  \
    double s = 0;                                                              \
    for (size_t i = 0; i < n; ++i) s += a[i] * (N + 1);                        \
    return s;                                                                  \
  }                                                                            \
  void copy_##N(char* d, const char* s, size_t n) { memcpy(d + N, s, n); }     \
  int search_##N(const int* a, int n, int key) {                               \
    int lo = 0, hi = n;                                                        \
    while (lo < hi) {                                                          \
      int mid = (lo + hi) / 2;                                                 \
      if (a[mid] < key + N) lo = mid + 1; else hi = mid;                       \
    }                                                                          \
    return lo;                                                                 \
  }                                                                            \
  long mix_##N(long x, long y, int (*f)(int)) {                                \
    long r = 0;                                                                \
    for (int k = 0; k < (int)(x & 63); ++k) r ^= (x << k) + f((int)(y >> k));  \
    return r * N;                                                              \
  }                                                                            \
  float dot_##N(const float* a, const float* b, int n) {                      \
    float s = 0;                                                               \
    for (int i = 0; i < n; ++i) s += a[i] * b[i];                              \
    return s + N;                                                              \
  }

/* P is the tens digit, pasted before 0 to 9: TEN(1) makes SHAPES(10) to SHAPES(19). A P of 0 would
   paste 08 and 09, which are invalid octal constants in the bodies. */
#define TEN(P) SHAPES(P##0) SHAPES(P##1) SHAPES(P##2) SHAPES(P##3) SHAPES(P##4) \
               SHAPES(P##5) SHAPES(P##6) SHAPES(P##7) SHAPES(P##8) SHAPES(P##9)
/* N runs from 10 to 49, so this defines 200 functions. */
TEN(1) TEN(2) TEN(3) TEN(4)
