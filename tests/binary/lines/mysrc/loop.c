/* A second loop.c in another directory: src/loop.c must not name it. */
__attribute__((noinline)) int count(const int* a, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += a[i] > 0;
  return c;
}

int main(void) { return count(0, 0); }
