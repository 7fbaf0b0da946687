#!/usr/bin/env bash
# Size of the instruction record and the heap that kept functions take per
# instruction, on a large shared library (every function symbol decoded, and
# decoded and analysed, all records kept as a --region run keeps them).
#
#   bench/insn_record.sh BUILD_DIR [BINARY]
#
# BINARY defaults to libLLVM.so.22.1. The heap figure counts what malloc hands
# out (records, texts, analysis vectors), slack included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
decode=$(program decode_bench)
analyse=$(program analyse_bench)
cores=$(nproc)

cat "$lib" >/dev/null
run size "$decode" "$lib" --threads 1
run decoded "$analyse" "$lib" --threads "$cores" --decode-only --keep
run analysed "$analyse" "$lib" --threads "$cores" --keep

echo "binary: $lib ($(field analysed funcs) functions, $(field analysed insns) instructions)"
echo "sizeof(insn): $(field size sizeof_insn) bytes, sizeof(sched_info): $(field size sizeof_sched_info) bytes (one per instruction and CPU model)"
printf '%-34s %14s %10s\n' "kept functions, $cores threads" "heap_B/insn" "peak_MB"
printf '%-34s %14s %10s\n' "decoded" "$(field decoded heap_per_insn)" "$(peak_mb decoded)"
printf '%-34s %14s %10s\n' "decoded and analysed" "$(field analysed heap_per_insn)" \
  "$(peak_mb analysed)"
