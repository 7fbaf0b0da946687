// A loop of 64-bit divisions: clang (tuned with idivq-to-divl) bypasses each
// with a 32-bit divide when both operands fit; gcc divides in 64 bits.
unsigned long dv_sum(const unsigned long *a, unsigned long b, int n) {
  unsigned long s = 0;
  for (int i = 0; i < n; i++) s += a[i] / b;
  return s;
}

// With a divisor that fits 32 bits, clang tests the dividend alone before
// its 32-bit divide (mov rdx, rax; shr rdx, 32; je).
unsigned long dv_sum_narrow(const unsigned long *a, unsigned b, int n) {
  unsigned long s = 0;
  for (int i = 0; i < n; i++) s += a[i] / b;
  return s;
}
