// Register pressure across calls: more values stay live over the calls than
// there are callee-saved registers, so the compiler keeps some on the stack.
// Compiled with -O2 -fno-inline by gcc-12 and clang-22 (see spills.cmake).
extern long sp_mix(long a, long b);

long sp_pressure(const long *p, long n) {
  long a = p[0], b = p[1], c = p[2], d = p[3], e = p[4], f = p[5];
  long g = p[6], h = p[7], i = p[8], j = p[9], k = p[10], l = p[11];
  for (long t = 0; t < n; ++t) {
    a = sp_mix(a, b + t);
    b = sp_mix(b, c ^ a);
    c = sp_mix(c, d + b);
    d = sp_mix(d, e ^ c);
    e = sp_mix(e, f + d);
    f = sp_mix(f, g ^ e);
    g = sp_mix(g, h + f);
    h = sp_mix(h, i ^ g);
    i = sp_mix(i, j + h);
    j = sp_mix(j, k ^ i);
    k = sp_mix(k, l + j);
    l = sp_mix(l, a ^ k);
  }
  return a + b + c + d + e + f + g + h + i + j + k + l;
}

long sp_mix(long a, long b) { return a * 31 + (b >> 3); }
