// Names for symbol matching: namespaces, overloads, templates, a C function
// with a clone part, and exact names that shadow member functions.
namespace ns {
struct Widget {
  int draw(int);
  int draw(double);
  int paint(int);
};
int Widget::draw(int x) { return x + 1; }
int Widget::draw(double x) { return static_cast<int>(x) + 2; }
int Widget::paint(int x) { return x * 3; }
}  // namespace ns

namespace geo {
int area(int w, int h) { return w * h; }
long area(long w) { return w * w; }
}  // namespace geo

int drawing(int x) { return x - 4; }
int redraw(int x) { return x + 5; }

template <typename T>
T add(T a, T b) {
  return a + b;
}
template int add<int>(int, int);
template double add<double>(double, double);

extern "C" int paint(int x) { return x ^ 6; }
extern "C" int foo(int x) { return x ^ 5; }
extern "C" int foo_cold_part(int x) __asm__("foo.cold");
extern "C" int foo_cold_part(int x) { return x - 1; }
