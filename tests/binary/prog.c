/* A small program: exported functions for the executable, shared object,
   COFF and Mach-O fixtures. */
int bin_add(int a, int b) { return a + b; }

int bin_sum(const int* v, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i) s = bin_add(s, v[i]);
  return s;
}

static int helper(int x) { return x * 3; }

int main(int argc, char** argv) {
  (void)argv;
  return bin_sum(&argc, 1) + helper(argc);
}
