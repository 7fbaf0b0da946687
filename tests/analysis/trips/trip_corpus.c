/* Small loops of the kinds compilers emit, for the trip analysis. */
#include <stddef.h>

struct vec { int *data; int len; };
struct node { struct node *next; int v; };

__attribute__((noinline)) void add_arrays(int *a, const int *b, long n) {
  for (long i = 0; i < n; ++i) a[i] += b[i];
}

__attribute__((noinline)) long sum_range(const int *b, const int *e) {
  long s = 0;
  while (b != e) s += *b++;
  return s;
}

__attribute__((noinline)) long find(const int *a, long n, int x) {
  for (long i = 0; i < n; ++i)
    if (a[i] == x) return i;
  return -1;
}

__attribute__((noinline)) long sum_vec(const struct vec *p) {
  long s = 0;
  for (int i = 0; i < p->len; ++i) s += p->data[i];
  return s;
}

__attribute__((noinline)) long list_sum(const struct node *n) {
  long s = 0;
  for (; n; n = n->next) s += n->v;
  return s;
}

__attribute__((noinline)) long strided(const int *a, long n, long k) {
  long s = 0;
  for (long i = 0; i < n; i += k) s += a[i];
  return s;
}
