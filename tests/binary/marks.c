/* Marker regions and probes as programs under analysis write them. */
#include <qelt/markers>

long sum(const long* a, long n) {
  long s = 0;
  QELT_BEGIN(loop);
  for (long i = 0; i < n; ++i) s += a[i] * 3;
  QELT_END(loop);
  return s;
}

long twice(long x) {
  long y;
  QELT_BEGIN(loop2);
  x = x * 3 + 1;
  QELT_END(loop2);
  QELT_OPAQUE(x);
  x += 7;
  QELT_EC_COPY(y, x);
  return y ^ x;
}

long open_ended(long x) {
  QELT_BEGIN(open);
  return x * x + 1;
}
