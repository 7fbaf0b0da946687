#!/usr/bin/env bash
# Loading speed on a large shared object: wall time per load and peak memory.
#
#   bench/load_libllvm.sh BUILD_DIR [FILE]
#
# FILE defaults to libLLVM.so.22.1. Loads it once in one process and three
# times in another, and prints each process's wall time and peak memory (GNU
# time) with the load times the program measured itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
file=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
bench=$(program load_bench)

# Warm the page cache so that no run pays for reading the file.
cat "$file" >/dev/null
run once "$bench" "$file" 1
run thrice "$bench" "$file" 3

echo "file: $file ($(stat -Lc %s "$file") bytes)"
printf '%-14s %8s %10s %12s %12s %12s\n' "run" "wall_s" "peak_MB" "first_ms" "best_ms" "first_cpu_ms"
for r in once thrice; do
  printf '%-14s %8s %10s %12s %12s %12s\n' "$r" "$(wall $r)" "$(peak_mb $r)" \
    "$(field $r first_ms)" "$(field $r best_ms)" "$(field $r first_cpu_ms)"
done
echo "sections=$(field once sections) symbols=$(field once symbols) code_bytes=$(field once code_bytes)"
