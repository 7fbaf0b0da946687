// A function whose rarely taken path the compiler moves into a separate
// ".cold" part (gcc), sharing the hot part's frame. More values stay live over
// the rare calls than there are callee-saved registers.
#ifdef __clang__
#define SP_NOIPA noinline
#else
#define SP_NOIPA noipa
#endif

__attribute__((cold, SP_NOIPA)) void sp_report(long where, long what);

long sp_hot(const long *p, long n) {
  long s = 0, a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
  for (long t = 0; t < n; ++t) {
    long v = p[t];
    if (__builtin_expect(v < 0, 0)) {
      sp_report(t, v);
      sp_report(s + a, b * c);
      a += v; b ^= s; c -= t; d += a; e ^= b; f += c; g ^= d; h += e;
    }
    s += v * a + b - c + (d ^ e) + (f ^ g) + h;
  }
  return s + a + b + c + d + e + f + g + h;
}

__attribute__((cold, SP_NOIPA)) void sp_report(long where, long what) {
  static volatile long sink;
  sink = where ^ what;
}

int main(void) {
  long p[4] = {1, 2, 3, 4};
  return (int)sp_hot(p, 4);
}
