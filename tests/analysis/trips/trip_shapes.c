/* Loops whose counts take more than the first corpus asks of the walk:
 * clang's guard of an unsigned count against 32-bit wrap-around, an exit
 * against a multiple of another input, division by a record's size, a
 * carry-tested count down, a byte counter, and bounds that masks follow. */
#include <stddef.h>
#include <stdint.h>

/* clang -O2 guards its vector loop by (n - 1) >> 32 of the zero-extended n. */
void k4(int *a, unsigned n) {
  for (unsigned i = 0; i < n; i++) a[i] += a[i + 4];
}

/* Leaves at the least of n and m/2: n only when 2·n < m. */
unsigned twice_below(int *a, unsigned n, unsigned m) {
  unsigned i;
  for (i = 0; i < n; i++) {
    if (2 * i >= m) break;
    a[i] += 3;
  }
  return i;
}

struct rec24 { long a, b, c; };
struct rec40 { long a, b, c, d, e; };

/* Vectorised, the count is (e - b) / 24 by a multiply-high. */
long sum24(const struct rec24 *b, const struct rec24 *e) {
  long s = 0;
  for (; b != e; ++b) s += b->a;
  return s;
}

long sum40(const struct rec40 *b, const struct rec40 *e) {
  long s = 0;
  for (; b != e; ++b) s += b->b;
  return s;
}

/* clang: add rax, -1; jb. */
void count_down(int *a, size_t n) {
  size_t i = n;
  while (i--) a[i] = (int)i;
}

/* gcc joins the two compares by setcc and test. */
long two_counters(const int *a, int m, int n) {
  long s = 0;
  int i = 0, j = n;
  while (i < m && j > 0) {
    s += a[i] + a[j];
    i++;
    j--;
  }
  return s;
}

/* A byte counter runs up to its wrap: 256 - k times. */
void byte_up(int *a, uint8_t k) {
  for (uint8_t i = k; i != 0; i++) a[i] += 1;
}

/* n * 3 cannot overflow an int: clang masks (n * 3) >> 2 with 0x1ffffff8,
 * a range it proved, not a bound on the count. */
void three_quarters(int *a, int n) {
  int m = (n * 3) / 4;
  for (int i = 0; i < m; i++) a[i] += 7;
}

void sixteenths(int *a, int n) {
  int m = (n + 15) / 16;
  for (int i = 0; i < m; i++) a[i] += 7;
}

/* znver4: bextr takes the vector loop's count out of n. */
void add_int(int *restrict a, const int *restrict b, int n) {
  for (int i = 0; i < n; i++) a[i] += b[i];
}

/* clang vectorises behind the overlap test out < s + n && s < out + 2n:
 * the vector loop's order is s - out > 2·n, which out < s and 2·n < s do
 * not say (s = out + 100 keeps both, and the scalar loop runs n times). */
void hex_encode(char *out, const unsigned char *s, size_t n) {
  static const char hx[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = hx[s[i] >> 4];
    out[2 * i + 1] = hx[s[i] & 15];
  }
}

/* A 16-bit value may equal the sentinel, which a caller passes small. */
long sum_until_sent(const short *a, long n, int sent) {
  long s = 0;
  for (long i = 0; i < n && a[i] != sent; i++) s += a[i];
  return s;
}

/* Each stage after the first finds n below its predecessor's step. */
long stages_16_4_1(const unsigned char *p, size_t n) {
  long s = 0;
  while (n >= 16) { s += p[0] + p[15]; p += 16; n -= 16; }
  while (n >= 4) { s += p[0] ^ p[3]; p += 4; n -= 4; }
  while (n--) s += *p++;
  return s;
}

/* The same stages over a pointer pair: p leaves the first loop fewer than 4
 * bytes below e. */
long stages_ptr(const unsigned char *p, const unsigned char *e) {
  long s = 0;
  while (e - p >= 4) { s += p[0] * p[3]; p += 4; }
  while (p != e) s += *p++;
  return s;
}

/* The step is 1 to 4: clang builds it with cmp and sbb (a carry of 0 or 1),
 * so the count lies between n/4 and n. */
size_t utf8_count(const unsigned char *s, size_t n) {
  size_t i = 0, k = 0;
  while (i < n) {
    unsigned c = s[i];
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    k++;
  }
  return k;
}

/* Counters kept and tested at 16 and 8 bits. */
uint32_t u16_sum_len(const uint16_t *p, uint16_t n) {
  uint32_t s = 0;
  while (n--) s += *p++;
  return s;
}

void u8_down_n(int *a, uint8_t n) {
  for (uint8_t i = n; i > 0; i--) a[i] += 1;
}

/* A byte counter that counts up to n, and a signed 16-bit one. */
void u8_up_ne(int *a, uint8_t n) {
  for (uint8_t i = 0; i != n; i++) a[i] += 1;
}

void short_up(int *a, short n) {
  for (short i = 0; i < n; i++) a[i] += 1;
}

/* gcc compares p with p + 4·nc, p loaded from rows[r]. */
long sum_rows(const int *const *rows, int nr, int nc) {
  long s = 0;
  for (int r = 0; r < nr; r++) {
    const int *p = rows[r];
    for (int c = 0; c < nc; c++) s += p[c];
  }
  return s;
}

/* A byte index beside the count; clang's unrolled loop tests neg of it. */
void u8_secondary(int *a, int n) {
  uint8_t j = 0;
  for (int i = 0; i < n; i++) {
    a[j] += i;
    j++;
  }
}

/* A 32-bit index field against a size: the order of inputs would put the
 * loaded field above the size and the loop out of reach, which no caller
 * means; the walk enters it. */
struct cursor { unsigned pos, step; };
long from_pos(const int *a, const struct cursor *c, size_t n) {
  long s = 0;
  for (size_t i = c->pos; i < n; i++) s += a[i];
  return s;
}

/* Inner counts that change with the outer index: through the least of it
 * and a bound (cmov), and through a product with an input (imul). */
void tri_min(int *a, int n, int m) {
  for (int i = 0; i < n; i++) {
    int k = i < m ? i : m;
    for (int j = 0; j < k; j++) a[j] += 1;
  }
}

void band(int *a, int n, int m) {
  for (int i = 0; i < n; i++)
    for (int j = i * m; j < i * m + i; j++) a[j] += 1;
}
