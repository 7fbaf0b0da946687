// Two long-named overloads, one calling the other, and a C function that
// calls into the C library, for callers: and name lookups in objects and
// executables of every format (no headers: MSVC's are not at hand).
extern "C" void* memcpy(void* dst, const void* src, decltype(sizeof 0) n);

namespace a_namespace_with_a_rather_long_name {
struct a_class_whose_name_is_long_too {
  static int member(double x);
  static int member(int x);
};
__attribute__((noinline)) int a_class_whose_name_is_long_too::member(double x) {
  return static_cast<int>(x * 3);
}
__attribute__((noinline)) int a_class_whose_name_is_long_too::member(int x) {
  return member(x + 0.5) + 1;
}
}  // namespace a_namespace_with_a_rather_long_name

extern "C" __attribute__((noinline)) void copy_bytes(char* dst, const char* src, int n) {
  memcpy(dst, src, n);
}

int main(int argc, char** argv) {
  char buf[64];
  copy_bytes(buf, argv[0], argc);
  return a_namespace_with_a_rather_long_name::a_class_whose_name_is_long_too::member(argc) + buf[0];
}
