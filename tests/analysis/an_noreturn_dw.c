// Callees for the calls of an_noreturn_dw.s: one that the DWARF marks as never
// returning (DW_AT_noreturn) under a name no list knows, and its twin that
// returns.
__attribute__((noreturn, noinline)) void nrd_fatal(const char *why) {
  (void)why;
  __builtin_trap();
}

__attribute__((noinline)) void nrd_report(const char *why) { (void)why; }
