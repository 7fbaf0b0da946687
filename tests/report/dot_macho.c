/* The dot product of examples/kernels.c for a Mach-O object, without
   headers (none for macOS are at hand). */
typedef unsigned long size_t;

float dot(const float* a, const float* b, size_t n) {
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}
