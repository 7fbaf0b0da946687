/* Small loops of the kinds compilers emit, for the trip analysis. */
#include <stddef.h>

struct vec { int *data; int len; };
struct node { struct node *next; int v; };

__attribute__((noinline)) void add_arrays(int *a, const int *b, long n) {
  for (long i = 0; i < n; ++i) a[i] += b[i];
}

/* The count is e - b in elements, the byte distance divided by sizeof(int). The exit test is
   inequality, so e must be reachable from b in whole steps. */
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
  /* For positive k the count is n / k rounded up: n = 10 with k = 4 visits 0, 4 and 8. */
  for (long i = 0; i < n; i += k) s += a[i];
  return s;
}

/* Counted loops over int, unsigned, long and size_t bounds. */
__attribute__((noinline)) void inc_int(int *a, int n) {
  for (int i = 0; i < n; i++) a[i] += 1;
}

__attribute__((noinline)) void inc_uint(int *a, unsigned n) {
  for (unsigned i = 0; i < n; i++) a[i] += 1;
}

__attribute__((noinline)) void inc_long(int *a, long n) {
  for (long i = 0; i < n; i++) a[i] += 1;
}

__attribute__((noinline)) void inc_size(int *a, size_t n) {
  for (size_t i = 0; i < n; i++) a[i] += 1;
}

__attribute__((noinline)) void inc_down(int *a, int n) {
  for (int i = n - 1; i >= 0; i--) a[i] += 1;
}

__attribute__((noinline)) void inc_from(int *a, int k, int n) {
  for (int i = k; i < n; i++) a[i] += 1;
}

__attribute__((noinline)) void inc_step2(int *a, int n) {
  for (int i = 0; i < n; i += 2) a[i] += 1;
}

__attribute__((noinline)) void inc_step3u(int *a, unsigned n) {
  /* With a 32-bit unsigned, i cannot wrap, because 2^32 - 1 is itself a multiple of 3. The count
     is n / 3 rounded up, yet computing it as (n + 2) / 3 in 32 bits wraps for the two largest n. */
  for (unsigned i = 0; i < n; i += 3) a[i] += 1;
}

__attribute__((noinline)) void inc_le(int *a, int n) {
  for (int i = 0; i <= n; i++) a[i] += 1;
}

__attribute__((noinline)) void do_while(int *a, int n) {
  int i = 0;
  /* The body runs before the first test, so n <= 0 still gives one trip and a[0] must exist. */
  do a[i] += 1;
  while (++i < n);
}

__attribute__((noinline)) long sum_int(const int *a, int n) {
  long s = 0;
  for (int i = 0; i < n; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long sum_size(const int *a, size_t n) {
  long s = 0;
  for (size_t i = 0; i < n; i++) s += a[i];
  return s;
}

__attribute__((noinline)) void saxpy(float *y, const float *x, float k, int n) {
  for (int i = 0; i < n; i++) y[i] += k * x[i];
}

/* Two arrays: the vector loop runs behind an overlap check. */
__attribute__((noinline)) void add2(int *a, const int *b, int n) {
  for (int i = 0; i < n; i++) a[i] += b[i];
}

__attribute__((noinline)) void add2_size(int *a, const int *b, size_t n) {
  for (size_t i = 0; i < n; i++) a[i] += b[i];
}

/* Bounds with masks, shifts and divisions. */
__attribute__((noinline)) void and_bound(int *a, unsigned n) {
  for (unsigned i = 0; i < (n & ~15u); i++) a[i] += 1;
}

__attribute__((noinline)) void and_bound_int(int *a, int n) {
  /* The mask clears the sign bit too, so a negative n can still give many trips: -1 gives
     0x7ffffff0. */
  for (int i = 0; i < (n & 0x7ffffff0); i++) a[i] += 1;
}

__attribute__((noinline)) void mask_rem(int *a, unsigned n) {
  for (unsigned i = 0; i < (n & 7); i++) a[i] += 1;
}

__attribute__((noinline)) void shift_bound(int *a, unsigned n) {
  for (unsigned i = 0; i < (n >> 2); i++) a[i] += 1;
}

__attribute__((noinline)) int half(const int *a, int n) {
  int s = 0;
  /* Signed division rounds toward zero and an arithmetic shift rounds down, so they differ for
     negative odd n: -3 gives -1 against -2. Neither gives a trip. */
  for (int i = 0; i < n / 2; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long half_long(const int *a, long n) {
  long s = 0;
  for (long i = 0; i < n / 2; i++) s += a[i];
  return s;
}

__attribute__((noinline)) int third_u(const int *a, unsigned n) {
  int s = 0;
  for (unsigned i = 0; i < n / 3; i++) s += a[i];
  return s;
}

__attribute__((noinline)) int third(const int *a, int n) {
  int s = 0;
  for (int i = 0; i < n / 3; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long div_k(const int *a, int k, int n) {
  long s = 0;
  /* The division is evaluated before the first trip, so k must be nonzero even when n is 0. Two
     negative operands give a positive count: -6 / -2 runs three times. */
  for (int i = 0; i < n / k; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long mul_nm(const int *a, int n, int m) {
  long s = 0;
  for (int i = 0; i < n * m; i++) s += a[i];
  return s;
}

/* Differences of unsigned and signed bounds. */
__attribute__((noinline)) void diff_count(int *a, unsigned n, unsigned m) {
  /* Unsigned subtraction wraps, so n below m means a huge count instead of none: in 32 bits, 2 - 3
     is 2^32 - 1. */
  for (unsigned i = 0; i < n - m; i++) a[i] += 1;
}

__attribute__((noinline)) void diff_count_int(int *a, int n, int m) {
  for (int i = 0; i < n - m; i++) a[i] += 1;
}

__attribute__((noinline)) void diff_rev(int *a, unsigned n, unsigned m) {
  for (unsigned i = 0; i < m - n; i++) a[i] += 1;
}

__attribute__((noinline)) void two_bounds(int *a, int n, int m) {
  for (int i = 0; i < n && i < m; i++) a[i] += 1;
}

/* Early exits. */
__attribute__((noinline)) long find_int(const int *a, int n, int x) {
  for (int i = 0; i < n; i++)
    if (a[i] == x) return i;
  return -1;
}

__attribute__((noinline)) const int *find_ptr(const int *b, const int *e, int x) {
  for (; b != e; ++b)
    if (*b == x) return b;
  return e;
}

__attribute__((noinline)) long str_len(const char *s) {
  long n = 0;
  while (s[n]) n++;
  return n;
}

/* Bounds in memory, with and without stores or calls that may change them. */
struct lvec { long *data; int len; };
void vec_pop(struct vec *v);
void get_len(int *n);

__attribute__((noinline)) void bound_in_mem(int *a, int *n) {
  /* The bound falls while i rises, so they meet about halfway: if a does not overlap n, *n = 5
     gives three trips and leaves *n at 2. Both pointers are to int, so the store to a[i] may also
     change the bound. */
  for (int i = 0; i < *n; i++) {
    a[i] = 0;
    *n -= 1;
  }
}

__attribute__((noinline)) void bound_in_mem_ro(long *a, const int *n) {
  /* The stores are long and the bound is int, so C's aliasing rules let a compiler load *n once
     and keep it. */
  for (int i = 0; i < *n; i++) a[i] = 0;
}

__attribute__((noinline)) void zero_vec(struct vec *v) {
  /* The stores are int, the same type as v->len, so the bound may have to be loaded again on each
     trip. */
  for (int i = 0; i < v->len; i++) v->data[i] = 0;
}

__attribute__((noinline)) void zero_lvec(struct lvec *v) {
  for (int i = 0; i < v->len; i++) v->data[i] = 0;
}

__attribute__((noinline)) int pop_count(struct vec *v) {
  int i = 0;
  /* The call gets the struct itself and may change len, so the count cannot be taken from the
     value at entry. */
  while (i < v->len) {
    vec_pop(v);
    i++;
  }
  return i;
}

__attribute__((noinline)) void local_len(int *a) {
  int n = 0;
  get_len(&n);
  for (int i = 0; i < n; i++) a[i] += 1;
}

/* Nests: rectangular, triangular, guarded, constant inner. */
__attribute__((noinline)) void rect(int *a, int n, int m) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) a[i * m + j] += 1;
}

__attribute__((noinline)) void tri(int *a, int n) {
  /* The inner count is the outer index, so the body runs n(n - 1)/2 times in total: n = 4 gives 0
     + 1 + 2 + 3 = 6. */
  for (int i = 0; i < n; i++)
    for (int j = 0; j < i; j++) a[j] += 1;
}

__attribute__((noinline)) void guarded_rows(const int *a, int n, int m, int *b) {
  for (int i = 0; i < n; i++)
    if (a[i] & 2)
      for (int j = 0; j < m; j++) b[j] += i;
}

__attribute__((noinline)) void mat_vec(const int *m, const int *x, int *y, int rows, int cols) {
  for (int r = 0; r < rows; r++) {
    int s = 0;
    for (int c = 0; c < cols; c++) s += m[r * cols + c] * x[c];
    y[r] = s;
  }
}

__attribute__((noinline)) void inner_const(int *a, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < 3; j++) a[i * 3 + j] += j;
}

/* Answers that rest on the order of two inputs: guards on loaded data in
 * both operand orders, a sum that stops at a limit (whose first test
 * compilers hoist ahead of the loop), the least and the greatest of two
 * parameters and of two loaded lengths, a mode tested before the only
 * loop. */
__attribute__((noinline)) long guard_above(const int *a, int n, int lim) {
  /* This load comes before any test of n, so a needs one readable element even when n is 0. */
  if (a[0] > lim) return 0;
  long s = 0;
  for (int i = 0; i < n; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long guard_below(const int *a, int n, int lim) {
  if (a[0] < lim) return 0;
  long s = 0;
  for (int i = 0; i < n; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long sum_until(const int *a, int n, int lim) {
  long s = 0;
  for (int i = 0; i < n; i++) {
    s += a[i];
    /* The test follows the addition, so the element that passes the limit is counted: 3, 4, 5 with
       lim = 6 stops after two trips and returns 7. */
    if (s > lim) break;
  }
  return s;
}

__attribute__((noinline)) long sum_min(const int *a, int n, int m) {
  const int k = n < m ? n : m;
  long s = 0;
  for (int i = 0; i < k; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long sum_max(const int *a, int n, int m) {
  const int k = n > m ? n : m;
  long s = 0;
  for (int i = 0; i < k; i++) s += a[i];
  return s;
}

__attribute__((noinline)) long dot_min(const struct vec *p, const struct vec *q) {
  const int k = p->len < q->len ? p->len : q->len;
  long s = 0;
  for (int i = 0; i < k; i++) s += (long)p->data[i] * q->data[i];
  return s;
}

__attribute__((noinline)) long mode_sum(const int *a, int n, int mode) {
  if (mode > 3) return -1;
  long s = 0;
  for (int i = 0; i < n; i++) s += a[i];
  return s;
}

/* A nest whose inner loop runs between a start and an end pointer that
 * both move on each outer iteration. */
__attribute__((noinline)) void mat_mul(const int *a, const int *b, int *c, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      int s = 0;
      /* The walk over a moves one int per trip along row i, and the walk over b moves n ints down
         column j. The body runs n * n * n times for positive n. */
      for (int k = 0; k < n; k++) s += a[i * n + k] * b[k * n + j];
      c[i * n + j] = s;
    }
}

/* Remainders counted down by 4 below 16: clang compares unsigned after the
 * step (add rsi, -4; cmp rsi, 3; ja) behind the guard n >= 4. */
__attribute__((noinline)) long rem_chunks(const long *p, size_t n) {
  long s = 0;
  /* The mask leaves 0 to 15, so the loop makes at most three trips: 15, 11, 7, and then 3 fails
     the test. */
  n &= 15;
  while (n >= 4) {
    s += p[0] * p[1];
    p += 4;
    n -= 4;
  }
  return s;
}

__attribute__((noinline)) long rem_chunks_do(const long *p, size_t n) {
  size_t m = n & 15;
  long s = 0;
  /* The guard keeps the first subtraction from wrapping below zero, and m > 3 is the same test as
     m >= 4 for integers. With m = 13 the values after each step are 9, 5 and 1, so three trips. */
  if (m >= 4) do {
      s += *p;
      p += 4;
      m -= 4;
    } while (m > 3);
  return s;
}
