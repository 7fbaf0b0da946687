// Split DWARF: the function's debug information, with the inlined square,
// lives in a file beside the object.
static inline int square(int x) { return x * x; }

int split_sum(const int* p, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s += square(p[i]);
  return s;
}
