// Loops whose counts follow from their parameters: with every parameter
// given a value the answers are plain numbers.
void rect(int *a, int n, int m) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) a[i * m + j] += 1;
}

void big_only(int *a, int n) {
  if (n > 100)
    for (int i = 0; i < n; i++) a[i] += 1;
}

// The outer loop runs until a zero byte: the inner count per entry is known,
// per call it is not.
void per_row(const char *s, int *a, int m) {
  for (; *s; s++)
    for (int j = 0; j < m; j++) a[j] += *s;
}

// With n given and m not, the count is n only because m is taken as large.
void capped(int *a, int n, int m) {
  int k = n < m ? n : m;
  for (int i = 0; i < k; i++) a[i] += 1;
}

// Not entered with n given only because m is taken as large.
void above(int *a, int n, int m) {
  if (n > m)
    for (int i = 0; i < n; i++) a[i] += 1;
}
