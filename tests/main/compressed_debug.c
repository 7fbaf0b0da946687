// Enough types and functions that every main debug section, .debug_abbrev
// among them, is large enough for the compiler to compress it.
struct point {
  double x, y, z;
  int tag;
};
struct box {
  struct point lo, hi;
  const char* name;
  unsigned flags;
};

static double dot(const struct point* a, const struct point* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z;
}

double volume(const struct box* b) {
  double dx = b->hi.x - b->lo.x, dy = b->hi.y - b->lo.y, dz = b->hi.z - b->lo.z;
  return dx * dy * dz + dot(&b->lo, &b->hi) * 0.0;
}

int count_tags(const struct box* boxes, int n, int tag) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += boxes[i].lo.tag == tag || boxes[i].hi.tag == tag;
  return c;
}

enum colour { red, green, blue };

int pick(enum colour c, int a, int b) {
  switch (c) {
    case red:
      return a;
    case green:
      return b;
    default:
      return a + b;
  }
}
