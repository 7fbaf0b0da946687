/* Calls one function of trip_corpus.c with the numbers given on the command
 * line, so that a tracer can count how often its loop heads run:
 *   trip_runner FUNCTION N...
 * Pointer parameters point into regions far apart, in the order of their
 * parameter positions (the order the trip analysis takes pointers to have),
 * and far above every number; the arrays hold 0, 1, 2, ... */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "runner_regions.h"

/* The layouts of these structures have to match those the corpus functions were compiled with,
   since main fills them here and passes only their addresses. */
struct vec { int *data; int len; };
struct lvec { long *data; int len; };
struct node { struct node *next; int v; };

/* These prototypes must agree with the definitions in trip_corpus.c. A C linker does not compare
   parameter types, so a mismatch would still build and could pass a number in the wrong width or
   register. */
void add_arrays(int *a, const int *b, long n);
long sum_range(const int *b, const int *e);
long find(const int *a, long n, int x);
long sum_vec(const struct vec *p);
long list_sum(const struct node *n);
long strided(const int *a, long n, long k);
void inc_int(int *a, int n);
void inc_uint(int *a, unsigned n);
void inc_long(int *a, long n);
void inc_size(int *a, size_t n);
void inc_down(int *a, int n);
void inc_from(int *a, int k, int n);
void inc_step2(int *a, int n);
void inc_step3u(int *a, unsigned n);
void inc_le(int *a, int n);
void do_while(int *a, int n);
long sum_int(const int *a, int n);
long sum_size(const int *a, size_t n);
void saxpy(float *y, const float *x, float k, int n);
void add2(int *a, const int *b, int n);
void add2_size(int *a, const int *b, size_t n);
void and_bound(int *a, unsigned n);
void and_bound_int(int *a, int n);
void mask_rem(int *a, unsigned n);
void shift_bound(int *a, unsigned n);
int half(const int *a, int n);
long half_long(const int *a, long n);
int third_u(const int *a, unsigned n);
int third(const int *a, int n);
long div_k(const int *a, int k, int n);
long mul_nm(const int *a, int n, int m);
void diff_count(int *a, unsigned n, unsigned m);
void diff_count_int(int *a, int n, int m);
void diff_rev(int *a, unsigned n, unsigned m);
void two_bounds(int *a, int n, int m);
long find_int(const int *a, int n, int x);
const int *find_ptr(const int *b, const int *e, int x);
long str_len(const char *s);
void bound_in_mem(int *a, int *n);
void bound_in_mem_ro(long *a, const int *n);
void zero_vec(struct vec *v);
void zero_lvec(struct lvec *v);
int pop_count(struct vec *v);
void local_len(int *a);
void rect(int *a, int n, int m);
void tri(int *a, int n);
void guarded_rows(const int *a, int n, int m, int *b);
void mat_vec(const int *m, const int *x, int *y, int rows, int cols);
void inner_const(int *a, int n);
long guard_above(const int *a, int n, int lim);
long guard_below(const int *a, int n, int lim);
long sum_until(const int *a, int n, int lim);
long sum_min(const int *a, int n, int m);
long sum_max(const int *a, int n, int m);
long dot_min(const struct vec *p, const struct vec *q);
long mode_sum(const int *a, int n, int mode);
void mat_mul(const int *a, const int *b, int *c, int n);
long rem_chunks(const long *p, size_t n);
long rem_chunks_do(const long *p, size_t n);

/* What the functions the corpus calls do. */
static int next_len;
/* The length comes from next_len and not from an argument of the caller, so main can choose it for
   local_len, whose only parameter is the array. */
void get_len(int *n) { *n = next_len; }
/* The length stops at 0 and data is left alone, so popping an empty vec changes nothing. */
void vec_pop(struct vec *v) {
  if (v->len > 0) v->len -= 1;
}


/* An int array in region k with a[i] = i for the first n elements. */
static int *ints(int k, long n) {
  int *a = region(k);
  /* The second condition stops the writes at the region's end, counting 4 bytes an element, and an
     n of 0 or less writes nothing. Since a[i] is i, a search for 37 among 100 elements matches at
     index 37, while 1000 among 67 elements is not found. */
  for (long i = 0; i < n && i < region_bytes / 4; ++i) a[i] = (int)i;
  return a;
}

/* Returns 2 when no function is named or the name matches none, and 0 once the call has come back.
   The results of the called functions are dropped, because the runs of their loops are what the
   tracer counts. */
int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *f = argv[1];
  /* Numbers left out stay 0, so "tri 41" gives n = 41 and m = 0. */
  long v[8] = {0};
  /* At most eight numbers are read, from argv[2] to argv[9], which is as many as v holds. Base 0
     lets strtol take hexadecimal with 0x and octal with a leading 0. */
  for (int i = 2; i < argc && i < 10; ++i) v[i - 2] = strtol(argv[i], NULL, 0);
  const long n = v[0], m = v[1];
/* The function's name is turned into the string to compare, so IS(tri) tests f against "tri". */
#define IS(name) (strcmp(f, #name) == 0)
  /* The first matching name makes its call and the rest of the chain is skipped. The count given
     to ints is chosen for each function, such as n * m elements for rect and n + 1 for inc_le, and
     the casts bring the numbers to the parameter types declared above. */
  if (IS(add_arrays)) add_arrays(ints(0, n), ints(1, n), n);
  else if (IS(sum_range)) { int *a = ints(0, n); sum_range(a, a + n); }
  else if (IS(find)) find(ints(0, n), n, (int)m);
  else if (IS(sum_vec)) {
    /* The structure is the parameter, so it takes region 0, and the array reached through its data
       field goes to region 1. */
    struct vec *p = region(0);
    p->data = ints(1, n);
    p->len = (int)n;
    sum_vec(p);
  } else if (IS(list_sum)) {
    struct node *nodes = region(0);
    /* The nodes lie next to each other and the last one ends the list: for n = 50, nodes[49].next
       is NULL and the list has 50 nodes. */
    for (long i = 0; i < n; ++i) nodes[i].next = i + 1 < n ? &nodes[i + 1] : NULL;
    /* An empty list is passed as NULL, since for n = 0 the loop above has set up no node. */
    list_sum(n ? nodes : NULL);
  } else if (IS(strided)) strided(ints(0, n), n, m);
  else if (IS(inc_int)) inc_int(ints(0, n), (int)n);
  else if (IS(inc_uint)) inc_uint(ints(0, n), (unsigned)n);
  else if (IS(inc_long)) inc_long(ints(0, n), n);
  else if (IS(inc_size)) inc_size(ints(0, n), (size_t)n);
  else if (IS(inc_down)) inc_down(ints(0, n), (int)n);
  else if (IS(inc_from)) inc_from(ints(0, m), (int)n, (int)m);
  else if (IS(inc_step2)) inc_step2(ints(0, n), (int)n);
  else if (IS(inc_step3u)) inc_step3u(ints(0, n), (unsigned)n);
  else if (IS(inc_le)) inc_le(ints(0, n + 1), (int)n);
  else if (IS(do_while)) do_while(ints(0, n), (int)n);
  else if (IS(sum_int)) sum_int(ints(0, n), (int)n);
  else if (IS(sum_size)) sum_size(ints(0, n), (size_t)n);
  else if (IS(saxpy)) saxpy(region(0), region(1), 2.0f, (int)n);
  else if (IS(add2)) add2(ints(0, n), ints(1, n), (int)n);
  else if (IS(add2_size)) add2_size(ints(0, n), ints(1, n), (size_t)n);
  else if (IS(and_bound)) and_bound(ints(0, n), (unsigned)n);
  else if (IS(and_bound_int)) and_bound_int(ints(0, n), (int)n);
  else if (IS(mask_rem)) mask_rem(ints(0, n), (unsigned)n);
  else if (IS(shift_bound)) shift_bound(ints(0, n), (unsigned)n);
  else if (IS(half)) half(ints(0, n), (int)n);
  else if (IS(half_long)) half_long(ints(0, n), n);
  else if (IS(third_u)) third_u(ints(0, n), (unsigned)n);
  else if (IS(third)) third(ints(0, n), (int)n);
  else if (IS(div_k)) div_k(ints(0, m), (int)n, (int)m);
  else if (IS(mul_nm)) mul_nm(ints(0, n * m), (int)n, (int)m);
  else if (IS(diff_count)) diff_count(region(0), (unsigned)n, (unsigned)m);
  else if (IS(diff_count_int)) diff_count_int(ints(0, n), (int)n, (int)m);
  else if (IS(diff_rev)) diff_rev(ints(0, m), (unsigned)n, (unsigned)m);
  else if (IS(two_bounds)) two_bounds(ints(0, n), (int)n, (int)m);
  else if (IS(find_int)) find_int(ints(0, n), (int)n, (int)m);
  else if (IS(find_ptr)) { int *a = ints(0, n); find_ptr(a, a + n, (int)m); }
  else if (IS(str_len)) {
    char *s = region(0);
    /* Only the n characters are written, so the length str_len finds is n as long as byte n of the
       region is 0. */
    memset(s, 'x', (size_t)n);
    str_len(s);
  } else if (IS(bound_in_mem)) {
    /* The bound is the second parameter and is passed by address, so it gets region 1, apart from
       the array in region 0. */
    int *len = region(1);
    *len = (int)n;
    bound_in_mem(ints(0, n), len);
  } else if (IS(bound_in_mem_ro)) {
    int *len = region(1);
    *len = (int)n;
    /* The elements are long here, so the region is passed as it is and not filled by ints, which
       writes 4-byte values. */
    bound_in_mem_ro(region(0), len);
  } else if (IS(zero_vec)) {
    struct vec *p = region(0);
    p->data = ints(1, n);
    p->len = (int)n;
    zero_vec(p);
  } else if (IS(zero_lvec)) {
    struct lvec *p = region(0);
    /* The elements are long, so the bare region serves as the array. */
    p->data = region(1);
    p->len = (int)n;
    zero_lvec(p);
  } else if (IS(pop_count)) {
    struct vec *p = region(0);
    p->data = ints(1, n);
    p->len = (int)n;
    pop_count(p);
  } else if (IS(local_len)) {
    /* This has to be set before the call, because get_len is where the length is handed out. */
    next_len = (int)n;
    local_len(ints(0, n));
  } else if (IS(rect)) rect(ints(0, n * m), (int)n, (int)m);
  else if (IS(tri)) tri(ints(0, n), (int)n);
  else if (IS(guarded_rows)) guarded_rows(ints(0, n), (int)n, (int)m, ints(1, m));
  else if (IS(mat_vec)) mat_vec(ints(0, n * m), ints(1, m), ints(2, n), (int)n, (int)m);
  else if (IS(inner_const)) inner_const(ints(0, 3 * n), (int)n);
  /* The third number, when given, replaces a[0]. */
  else if (IS(guard_above) || IS(guard_below) || IS(sum_until)) {
    int *a = ints(0, n);
    /* The test is on argc and not on the value, because 0 is a number a point may give. With 67 5
       1000, argc is 5 and a[0] becomes 1000, above the limit 5; with two numbers a[0] keeps the 0
       from ints. */
    if (argc > 4) a[0] = (int)v[2];
    if (IS(guard_above)) guard_above(a, (int)n, (int)m);
    else if (IS(guard_below)) guard_below(a, (int)n, (int)m);
    else sum_until(a, (int)n, (int)m);
  } else if (IS(sum_min)) sum_min(ints(0, n > m ? n : m), (int)n, (int)m);
  else if (IS(sum_max)) sum_max(ints(0, n > m ? n : m), (int)n, (int)m);
  else if (IS(dot_min)) {
    /* Four regions keep everything apart: the two structures in parameter order, then their arrays
       above them in the same order. */
    struct vec *p = region(0), *q = region(1);
    p->data = ints(2, n);
    p->len = (int)n;
    q->data = ints(3, m);
    /* The lengths are set separately, so either vec can be the shorter: 67 1001 makes it p, and
       1001 67 makes it q. */
    q->len = (int)m;
    dot_min(p, q);
  } else if (IS(mode_sum)) mode_sum(ints(0, n), (int)n, (int)m);
  else if (IS(mat_mul)) mat_mul(ints(0, n * n), ints(1, n * n), ints(2, n * n), (int)n);
  else if (IS(rem_chunks)) rem_chunks(region(0), (size_t)n);
  else if (IS(rem_chunks_do)) rem_chunks_do(region(0), (size_t)n);
  else return 2;
  return 0;
}
