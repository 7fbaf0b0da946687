/* A loop over a parameter whose DWARF name the test rewrites into an escape
   sequence of the same length: "zzesczz" becomes "\x1b[31mzz". */
long sum_to(const long *a, long zzesczz) {
  long s = 0;
  for (long i = 0; i < zzesczz; ++i) s += a[i];
  return s;
}
