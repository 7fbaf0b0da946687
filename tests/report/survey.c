// Functions of different shapes for the whole-binary overview: a loop with
// spills (more values live across calls than there are callee-saved
// registers), a larger loop-free function, and small ones whose names sort
// differently from their addresses. Compiled with -O2 -fno-inline.
extern long rp_mix(long a, long b);

long rp_b(long x) { return x * 3; }
long rp_ab(long x) { return x ^ 7; }
long rp_a(long x) { return x + 1; }

long rp_spill(const long *p, long n) {
  long a = p[0], b = p[1], c = p[2], d = p[3], e = p[4], f = p[5];
  long g = p[6], h = p[7], i = p[8], j = p[9], k = p[10], l = p[11];
  for (long t = 0; t < n; ++t) {
    a = rp_mix(a, b + t);
    b = rp_mix(b, c ^ a);
    c = rp_mix(c, d + b);
    d = rp_mix(d, e ^ c);
    e = rp_mix(e, f + d);
    f = rp_mix(f, g ^ e);
    g = rp_mix(g, h + f);
    h = rp_mix(h, i ^ g);
    i = rp_mix(i, j + h);
    j = rp_mix(j, k ^ i);
    k = rp_mix(k, l + j);
    l = rp_mix(l, a ^ k);
  }
  return a + b + c + d + e + f + g + h + i + j + k + l;
}

long rp_sum(const long *p, long n) {
  long s = 0;
  for (long i = 0; i < n; ++i) s += p[i] * p[i];
  return s;
}

long rp_big(const long *p) {
  long r = 0;
#define STEP(k) r = r * 31 + (p[k] ^ (r >> 7));
  STEP(0) STEP(1) STEP(2) STEP(3) STEP(4) STEP(5) STEP(6) STEP(7)
  STEP(8) STEP(9) STEP(10) STEP(11) STEP(12) STEP(13) STEP(14) STEP(15)
  STEP(16) STEP(17) STEP(18) STEP(19) STEP(20) STEP(21) STEP(22) STEP(23)
#undef STEP
  return r;
}

long rp_mix(long a, long b) { return a * 31 + (b >> 3); }
