// Many functions that pass the address of a local array on: each one makes
// the spill analysis ask DWARF for the function's stack variables.
// Compiled with clang-22 -O2 -g -c (see spills.cmake).
extern long sp_use(long *p, long n);

#define SP_FN(N)                                         \
  long sp_tsan_##N(long x, long y) {                     \
    long buf[4] = {x, y, x ^ N, y + N};                  \
    long r = sp_use(buf, 4);                             \
    long z = sp_use(buf + 1 + (N % 3), r);               \
    return buf[N % 4] + r * z + x;                       \
  }

SP_FN(0) SP_FN(1) SP_FN(2) SP_FN(3) SP_FN(4) SP_FN(5) SP_FN(6) SP_FN(7)
SP_FN(8) SP_FN(9) SP_FN(10) SP_FN(11) SP_FN(12) SP_FN(13) SP_FN(14) SP_FN(15)
SP_FN(16) SP_FN(17) SP_FN(18) SP_FN(19) SP_FN(20) SP_FN(21) SP_FN(22) SP_FN(23)
SP_FN(24) SP_FN(25) SP_FN(26) SP_FN(27) SP_FN(28) SP_FN(29) SP_FN(30) SP_FN(31)
