// A sum whose remainder loop clang -O2 leaves entered at two points: at its
// top from the short-input path, and past its add from the vector loop's
// exit, so it is a cycle that is no natural loop.
long sum(const long *a, long n) {
  long s = 0;
  for (long i = 0; i < n; ++i) s += a[i];
  return s;
}
