#!/usr/bin/env bash
# Function-analysis speed on a large shared library: every function symbol
# decoded and analysed on all cores, next to decoding alone.
#
#   bench/analyse_libllvm.sh BUILD_DIR [BINARY]
#
# BINARY defaults to libLLVM.so.22.1. Prints wall time and peak memory (GNU
# time) of
#   - decoding only, all cores, and keeping every record,
#   - decoding and analysing, all cores,
#   - decoding and analysing, all cores, keeping every record (the survey),
#   - decoding and analysing, one thread,
# and the sweeps the liveness fixed point takes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
bench=$(program analyse_bench)
cores=$(nproc)

# Warm the page cache so that no run pays for reading the file.
cat "$lib" >/dev/null
run decode "$bench" "$lib" --threads "$cores" --decode-only
run decodekeep "$bench" "$lib" --threads "$cores" --decode-only --keep
run analyse "$bench" "$lib" --threads "$cores"
run keep "$bench" "$lib" --threads "$cores" --keep
run one "$bench" "$lib" --threads 1
run sweeps "$bench" "$lib" --threads "$cores" --sweeps

printf '%-40s %8s %10s %14s %8s\n' "run" "wall_s" "peak_MB" "analyse_cpu_s" "funcs"
for r in decode decodekeep analyse keep one; do
  case $r in
    decode) label="decode only, $cores threads" ;;
    decodekeep) label="decode only, $cores threads, kept" ;;
    analyse) label="decode + analyse, $cores threads" ;;
    keep) label="decode + analyse, $cores threads, kept" ;;
    one) label="decode + analyse, 1 thread" ;;
  esac
  printf '%-40s %8s %10s %14s %8s\n' "$label" "$(wall $r)" "$(peak_mb $r)" \
    "$(field $r analyse_cpu_s)" "$(field $r funcs)"
done
echo "insns=$(field one insns) blocks=$(field one blocks) loops=$(field one loops)" \
  "approximate=$(field one approximate)"
echo "liveness fixed point: $(field sweeps mean_sweeps) sweeps on average, at most $(field sweeps max_sweeps)"
echo "slowest single analysis: $(field one slowest_s) s ($(field one slowest))"
echo "heap per instruction of kept functions: decoded $(field decodekeep heap_per_insn) B," \
  "analysed $(field keep heap_per_insn) B"
