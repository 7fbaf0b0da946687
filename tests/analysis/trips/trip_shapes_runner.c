/* Calls one function of trip_shapes.c with the numbers given on the command
 * line, as trip_runner.c does for the first corpus:
 *   trip_shapes_runner FUNCTION N...
 * Arrays live in regions far apart and far above every number. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "runner_regions.h"

struct rec24 { long a, b, c; };
struct rec40 { long a, b, c, d, e; };
struct cursor { unsigned pos, step; };

void k4(int *a, unsigned n);
unsigned twice_below(int *a, unsigned n, unsigned m);
long sum24(const struct rec24 *b, const struct rec24 *e);
long sum40(const struct rec40 *b, const struct rec40 *e);
void count_down(int *a, size_t n);
long two_counters(const int *a, int m, int n);
void byte_up(int *a, uint8_t k);
void three_quarters(int *a, int n);
void sixteenths(int *a, int n);
void add_int(int *restrict a, const int *restrict b, int n);
void hex_encode(char *out, const unsigned char *s, size_t n);
long sum_until_sent(const short *a, long n, int sent);
long stages_16_4_1(const unsigned char *p, size_t n);
long stages_ptr(const unsigned char *p, const unsigned char *e);
size_t utf8_count(const unsigned char *s, size_t n);
uint32_t u16_sum_len(const uint16_t *p, uint16_t n);
void u8_down_n(int *a, uint8_t n);
void u8_up_ne(int *a, uint8_t n);
void short_up(int *a, short n);
long sum_rows(const int *const *rows, int nr, int nc);
void u8_secondary(int *a, int n);
long from_pos(const int *a, const struct cursor *c, size_t n);
void tri_min(int *a, int n, int m);
void band(int *a, int n, int m);


int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *f = argv[1];
  long v[8] = {0};
  for (int i = 2; i < argc && i < 10; ++i) v[i - 2] = strtol(argv[i], NULL, 0);
  const long n = v[0], m = v[1];
#define IS(name) (strcmp(f, #name) == 0)
  if (IS(k4)) k4(region(0), (unsigned)n);
  else if (IS(twice_below)) twice_below(region(0), (unsigned)n, (unsigned)m);
  else if (IS(sum24)) { struct rec24 *b = region(0); sum24(b, b + n); }
  else if (IS(sum40)) { struct rec40 *b = region(0); sum40(b, b + n); }
  else if (IS(count_down)) count_down(region(0), (size_t)n);
  else if (IS(two_counters)) two_counters(region(0), (int)n, (int)m);
  else if (IS(byte_up)) byte_up(region(0), (uint8_t)n);
  else if (IS(three_quarters)) three_quarters(region(0), (int)n);
  else if (IS(sixteenths)) sixteenths(region(0), (int)n);
  else if (IS(add_int)) add_int(region(0), region(1), (int)n);
  /* hex_encode N D: the source D bytes past the output, which overlaps it
   * when D < 2·N. */
  else if (IS(hex_encode)) { char *out = region(0); hex_encode(out, (unsigned char *)out + m, (size_t)n); }
  /* sum_until_sent N SENT AT: ones, and SENT at AT. */
  else if (IS(sum_until_sent)) {
    short *a = region(0);
    for (long i = 0; i < n; ++i) a[i] = 1;
    a[v[2]] = (short)m;
    sum_until_sent(a, n, (int)m);
  }
  else if (IS(stages_16_4_1)) stages_16_4_1(region(0), (size_t)n);
  else if (IS(stages_ptr)) { unsigned char *p = region(0); stages_ptr(p, p + n); }
  /* utf8_count N: characters of 1, 2, 3 and 4 bytes in turn. */
  else if (IS(utf8_count)) {
    unsigned char *s = region(0);
    static const unsigned char lead[] = {0x41, 0xc3, 0xe2, 0xf0};
    for (long i = 0, k = 0; i < n + 4; ++k) {
      const int len = (int)(k % 4) + 1;
      s[i++] = lead[len - 1];
      for (int j = 1; j < len; ++j) s[i++] = 0x80;
    }
    utf8_count(s, (size_t)n);
  }
  /* gcc's code reads only a narrow argument's own bytes, and its callers
   * may leave the rest as they were: it gets them set here. clang's code
   * takes them as widened to 32 bits, as its callers do. */
#if defined(__clang__)
  else if (IS(u16_sum_len)) u16_sum_len(region(0), (uint16_t)n);
  else if (IS(u8_down_n)) u8_down_n(region(0), (uint8_t)n);
  else if (IS(u8_up_ne)) u8_up_ne(region(0), (uint8_t)n);
  else if (IS(short_up)) short_up(region(0), (short)n);
#else
  else if (IS(u16_sum_len))
    ((uint32_t (*)(void *, long))(void (*)(void))u16_sum_len)(region(0), (long)(uint16_t)n | 0x5a5a0000L);
  else if (IS(u8_down_n))
    ((void (*)(void *, long))(void (*)(void))u8_down_n)(region(0), (long)(uint8_t)n | 0x5a5a5a00L);
  else if (IS(u8_up_ne))
    ((void (*)(void *, long))(void (*)(void))u8_up_ne)(region(0), (long)(uint8_t)n | 0x5a5a5a00L);
  else if (IS(short_up))
    ((void (*)(void *, long))(void (*)(void))short_up)(region(0), (long)(uint16_t)n | 0x5a5a0000L);
#endif
  /* sum_rows NR NC: NR rows of NC ints each, their pointers in another region. */
  else if (IS(sum_rows)) {
    const int **rows = region(0);
    int *cells = region(1);
    for (long r = 0; r < n; ++r) rows[r] = cells + r * m;
    sum_rows(rows, (int)n, (int)m);
  }
  else if (IS(u8_secondary)) u8_secondary(region(0), (int)n);
  /* from_pos N POS */
  else if (IS(from_pos)) {
    struct cursor *c = region(1);
    c->pos = (unsigned)m;
    from_pos(region(0), c, (size_t)n);
  }
  else if (IS(tri_min)) tri_min(region(0), (int)n, (int)m);
  else if (IS(band)) band(region(0), (int)n, (int)m);
  else return 2;
  return 0;
}
