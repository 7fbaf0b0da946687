#!/usr/bin/env bash
# Decoding speed on a large shared library, side by side with llvm-objdump in
# the same run.
#
#   bench/decode_libllvm.sh BUILD_DIR [BINARY]
#
# BINARY defaults to libLLVM.so.22.1. Prints wall time, instructions per
# second and peak memory of
#   - llvm-objdump-22 -d --no-show-raw-insn (its output kept in a temporary
#     file, where its instructions are counted),
#   - decoding on one thread, and on all cores,
#   - decoding on all cores keeping every record (a whole-binary survey).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
bench=$(program decode_bench)
cores=$(nproc)

# Warm the page cache so that no run pays for reading the file.
cat "$lib" >/dev/null
run objdump llvm-objdump-22 -d --no-show-raw-insn "$lib"
objdump_insns=$(grep -cE '^ +[0-9a-f]+:' "$tmp/objdump.out" || true)
run one "$bench" "$lib" --threads 1
run all "$bench" "$lib" --threads "$cores"
run keep "$bench" "$lib" --threads "$cores" --keep

ow=$(wall objdump)
printf '%-34s %10s %12s %14s %12s\n' "run" "wall_s" "insns" "insns/s" "peak_MB"
printf '%-34s %10s %12s %14.0f %12s\n' "llvm-objdump-22 -d (1 thread)" "$ow" "$objdump_insns" \
  "$(echo "$objdump_insns / $ow" | bc -l)" "$(peak_mb objdump)"
for r in one all keep; do
  case $r in
    one) label="decode_func, 1 thread" ;;
    all) label="decode_func, $cores threads" ;;
    keep) label="decode_func, $cores threads, kept" ;;
  esac
  printf '%-34s %10s %12s %14.0f %12s\n' "$label" "$(wall $r)" "$(field $r insns)" \
    "$(field $r insns_per_s)" "$(peak_mb $r)"
done
echo "one thread / objdump wall time: $(printf '%.3f' "$(echo "$(wall one) / $ow" | bc -l)") (target <= 0.3)"
echo "sizeof(insn) = $(field one sizeof_insn) bytes, kept heap per instruction $(field keep heap_per_insn) bytes; decode-only seconds: 1 thread $(field one decode_s), $cores threads $(field all decode_s)"
