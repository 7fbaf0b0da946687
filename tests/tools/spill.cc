// More values live across the loop than there are registers: the allocator
// has to spill some of them.
extern "C" void sink(long*);

long pressure(const long* a, long n) {
  long v[20] = {};
  for (long i = 0; i < n; ++i)
    for (int k = 0; k < 20; ++k) v[k] += a[i + k] * (k + 1);
  long s = 0;
  for (int k = 0; k < 20; ++k) s ^= v[k];
  return s;
}

namespace ns {
int twice(int x) { return 2 * x; }
}
