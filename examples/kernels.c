/* Small kernels to try qelt on: a reduction, a streaming update, a loop with
 * a data-dependent exit, and a marked region inside a larger function. */
#include <stddef.h>
#include <stdint.h>

#include "qelt/markers"

float dot(const float* a, const float* b, size_t n) {
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void saxpy(float* y, const float* x, float alpha, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] += alpha * x[i];
}

size_t find_byte(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == value) return i;
  return n;
}

uint64_t histogram_checksum(const uint8_t* data, size_t n, uint32_t* counts) {
  for (int i = 0; i < 256; ++i) counts[i] = 0;
  QELT_BEGIN(count);
  for (size_t i = 0; i < n; ++i) counts[data[i]]++;
  QELT_END(count);
  uint64_t sum = 0;
  for (int i = 0; i < 256; ++i) sum = sum * 31 + counts[i];
  return sum;
}
