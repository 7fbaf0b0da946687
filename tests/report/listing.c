// Source for the listing tests: an inlined helper (its instructions belong
// to another function than the caller's), and a loop whose line the
// compiler splits into two address ranges. Compiled with -O2 -g.
static inline long rp_square(long x) {
  return x * x + (x >> 3);
}

long rp_inl(const long *p, long n) {
  long s = 0;
  for (long i = 0; i < n; ++i) s += rp_square(p[i]);
  return s;
}
