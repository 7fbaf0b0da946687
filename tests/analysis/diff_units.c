// Two builds of these functions (compiled at -O1 and -O2) give loops whose
// units the build diff pairs by trip key and source line.
long du_two(const long *p, long n, long m) {
  long s = 0;
  for (long i = 0; i < n; ++i)
    s += p[i];
  for (long j = 0; j < m; ++j)
    s ^= p[j] * 3;
  return s;
}

long du_flat(long a, long b) {
  return (a * 7) ^ (b + 3);
}
