// A leaf that writes only rax: gcc (-fipa-ra, on at -O2) keeps the loop's six
// values and its end pointer in call-clobbered registers across the calls,
// the argument registers rcx, rdx, rsi, r8 and r9 and also r10 and r11.
static __attribute__((noinline)) int leaf(const int *p) { return p[0] * 3 + p[1]; }

int ipa_loop(const int *a, int n, int k, int m) {
  int s = 0, t = 1, u = k, v = m, w = 7, x = 3;
  for (int i = 0; i < n; i++) {
    s += leaf(a + i);
    t ^= s;
    u += t;
    v -= u;
    w ^= v;
    x += w;
  }
  return s + t + u + v + w + x;
}
