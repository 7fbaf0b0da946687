/* A function whose unlikely path gcc moves to checked_div.cold in
   .text.unlikely: the object reaches it through that section's symbol, the
   linked build by its address. */
__attribute__((noinline, cold)) void report_zero(const char *who, int a) {
  __asm__ volatile("" : : "r"(who), "r"(a));
}

int checked_div(int a, int b) {
  if (__builtin_expect(b == 0, 0)) {
    report_zero("checked_div", a);
    return 0;
  }
  return a / b;
}

int main(int argc, char **argv) {
  (void)argv;
  return checked_div(argc, argc - 1);
}
