/* Two builds of one file: compiled once as build A and once with -DBUILD_B.
 * Each function shows one kind of change between the builds. */

/* Unchanged in both builds. */
int same(int a, int b) { return a * b + 3; }

/* One instruction replaced by another (and becomes or). */
int replaced(int a, int b) {
#ifdef BUILD_B
  return (a | b) + 1;
#else
  return (a & b) + 1;
#endif
}

/* The same instructions on other registers. */
int swapped(int a, int b) {
#ifdef BUILD_B
  return b - a;
#else
  return a - b;
#endif
}

__attribute__((noinline, visibility("hidden"))) int helper(int v) { return v * 7 + 1; }

#ifdef BUILD_B
/* Only in B, and longer than only_a: the code after it moves. */
__attribute__((noinline)) int only_b(int a, int b, int c) { return (a ^ 0x55) * b + c * 9 - (a >> 3); }
#else
/* Only in A. */
__attribute__((noinline)) int only_a(int v) { return v + 0x55; }
#endif

/* Its calls to helper change their displacement, not their target. */
int caller(int v) { return helper(v) + helper(v + 1); }

/* A loop vectorised in B and scalar in A. */
void scale(float* restrict y, const float* restrict x, float k, long n) {
#ifdef BUILD_B
#pragma clang loop vectorize(enable) interleave(disable)
#else
#pragma clang loop vectorize(disable) interleave(disable)
#endif
  for (long i = 0; i < n; ++i) y[i] = k * x[i];
}
