#!/usr/bin/env bash
# Decoding speed on a large shared library, side by side with llvm-objdump in
# the same run.
#
#   bench/decode_libllvm.sh [BUILD_DIR] [BINARY]
#
# BUILD_DIR holds bench/decode_bench (ninja decode_bench); BINARY defaults to
# libLLVM.so.22.1. Prints wall time, instructions per second and peak memory of
#   - llvm-objdump-22 -d --no-show-raw-insn (its output kept in a temporary
#     file, where its instructions are counted),
#   - decoding on one thread, and on all cores,
#   - decoding on all cores keeping every record (a whole-binary survey).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-decode}
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
bench=$build/bench/decode_bench
[ -x "$bench" ] || { echo "no $bench: run ninja -C $build decode_bench" >&2; exit 2; }
cores=$(nproc)
. "$root/bench/common.sh"

# Warm the page cache so that no run pays for reading the file.
cat "$lib" >/dev/null

run objdump llvm-objdump-22 -d --no-show-raw-insn "$lib"
objdump_insns=$(grep -cE '^ +[0-9a-f]+:' "$tmp/objdump.out" || true)
run one "$bench" "$lib" --threads 1
run all "$bench" "$lib" --threads "$cores"
run keep "$bench" "$lib" --threads "$cores" --keep

read -r ow om <"$tmp/objdump.time"
field() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" "$tmp/$1.out"; }

printf '%-34s %10s %12s %14s %12s\n' "run" "wall_s" "insns" "insns/s" "peak_MB"
printf '%-34s %10s %12s %14.0f %12.0f\n' "llvm-objdump-22 -d (1 thread)" "$ow" "$objdump_insns" \
  "$(echo "$objdump_insns / $ow" | bc -l)" "$(echo "$om / 1024" | bc -l)"
for r in one all keep; do
  read -r w m <"$tmp/$r.time"
  case $r in
    one) label="decode_func, 1 thread" ;;
    all) label="decode_func, $cores threads" ;;
    keep) label="decode_func, $cores threads, kept" ;;
  esac
  printf '%-34s %10s %12s %14.0f %12.0f\n' "$label" "$w" "$(field $r insns)" \
    "$(field $r insns_per_s)" "$(echo "$m / 1024" | bc -l)"
done
read -r w1 _ <"$tmp/one.time"
echo "one thread / objdump wall time: $(printf '%.3f' "$(echo "$w1 / $ow" | bc -l)") (target <= 0.3)"
echo "sizeof(insn) = $(field one sizeof_insn) bytes; decode-only seconds: 1 thread $(field one decode_s), $cores threads $(field all decode_s)"
