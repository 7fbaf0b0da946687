/* Lines and inlined calls for FILE:L regions; the line numbers are used by
 * the tests. */
static inline __attribute__((always_inline)) float dot(const float* a, const float* b, int n) {
  float s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

__attribute__((noinline)) float dot_outer(const float* a, const float* b, int n) {
  return dot(a, b, n) + 1.0f;
}

__attribute__((noinline)) float scaled(const float* a, int n, float k) {
  float t = k * 2.0f;
  float d = dot(a, a, n);
  return d * t;
}
