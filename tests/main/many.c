/* Forty small vectorizable functions: enough work for every worker of a wide
 * pool. */
#define F(n)                                             \
  int f##n(const int* a, int m) {                        \
    int s = 0;                                           \
    for (int i = 0; i < m; ++i) s += a[i] * (n + 1);     \
    return s;                                            \
  }
#define F10(d) F(d##0) F(d##1) F(d##2) F(d##3) F(d##4) F(d##5) F(d##6) F(d##7) F(d##8) F(d##9)
F10(1) F10(2) F10(3) F10(4)
