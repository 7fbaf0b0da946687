/* Loops that the compiler vectorizes with AVX2: gathers, permutes, integer
 * and floating-point arithmetic, for comparing mnemonic counts with a
 * disassembler. */
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

void add_arrays(int32_t* restrict out, const int32_t* restrict a, const int32_t* restrict b,
                size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

float gather_sum(const float* table, const int32_t* idx, size_t n) {
  __m256 acc = _mm256_setzero_ps();
  /* Only whole groups of eight are read: with n = 20 the loop covers elements 0 to 15 and stops,
     since 16 + 8 exceeds 20. */
  for (size_t i = 0; i + 8 <= n; i += 8) {
    __m256i v = _mm256_loadu_si256((const __m256i*)(idx + i));
    /* Scale 4 is the byte size of a float, so each index counts elements of table. */
    acc = _mm256_add_ps(acc, _mm256_i32gather_ps(table, v, 4));
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, acc);
  float s = 0;
  for (int k = 0; k < 8; ++k) s += lanes[k];
  return s;
}

void permute_blocks(int32_t* data, size_t n) {
  /* Lane 0 takes element 7 and lane 7 element 0, which reverses each block in place. */
  const __m256i order = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    __m256i v = _mm256_loadu_si256((const __m256i*)(data + i));
    _mm256_storeu_si256((__m256i*)(data + i), _mm256_permutevar8x32_epi32(v, order));
  }
}

void scale(double* restrict y, const double* restrict x, double a, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}

int64_t dot_i16(const int16_t* a, const int16_t* b, size_t n) {
  int64_t s = 0;
  /* The largest product, -32768 squared, is 2^30 and fits 32 bits; two of them no longer do, hence
     the 64-bit sum. */
  for (size_t i = 0; i < n; ++i) s += (int32_t)a[i] * b[i];
  return s;
}
