#!/usr/bin/env bash
# Speed of the per-CPU analysis on a large shared library: every function
# symbol decoded, analysed, made one region with its estimate units, and
# costed and estimated per CPU model, next to llvm-objdump-22 disassembling
# the same file in the same run.
#
#   bench/perf_libllvm.sh BUILD_DIR [BINARY] [CPU_LIST]
#
# BINARY defaults to
# libLLVM.so.22.1; CPU_LIST (comma-separated) is the several-CPU run, by
# default skylake,alderlake,znver4,znver5. The one-CPU runs use "native",
# the default of --cpu. Prints wall time and peak memory (GNU time) on all
# cores and on one, the decode and per-CPU phase times, and the largest
# candidate list the port-pressure search met.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
list=${3:-skylake,alderlake,znver4,znver5}
bench=$(program perf_bench)
objdump=$(command -v llvm-objdump-22) || { echo "llvm-objdump-22 is needed" >&2; exit 2; }
cores=$(nproc)

# Warm the page cache so that no run pays for reading the file.
cat "$lib" >/dev/null
run objdump sh -c "\"$objdump\" -d --no-show-raw-insn \"$lib\" >/dev/null"
run one_all "$bench" "$lib" --threads "$cores" --cpus native --costs-alone
run one_single "$bench" "$lib" --threads 1 --cpus native
run list_all "$bench" "$lib" --threads "$cores" --cpus "$list"
run list_single "$bench" "$lib" --threads 1 --cpus "$list"
run ports "$bench" "$lib" --threads "$cores" --cpus "$list" --port-stats

ow=$(wall objdump)
printf '%-44s %8s %9s %9s %9s %10s %8s\n' run wall_s peak_MB decode_s percpu_s per_cpu_x vs_objd
printf '%-44s %8s %9s\n' "llvm-objdump-22 -d --no-show-raw-insn" "$ow" "$(peak_mb objdump)"
for r in one_all one_single list_all list_single; do
  w=$(wall $r)
  n=$(field $r cpus)
  case $r in
    one_all) label="native, $cores threads" ;;
    one_single) label="native, 1 thread" ;;
    list_all) label="$n CPUs, $cores threads" ;;
    list_single) label="$n CPUs, 1 thread" ;;
  esac
  d=$(field $r decode_s); p=$(field $r percpu_s)
  printf '%-44s %8s %9s %9s %9s %10.2f %8.3f\n' "$label" "$w" "$(peak_mb $r)" \
    "$d" "$p" "$(echo "$p / $n / $d" | bc -l)" "$(echo "$w / $ow" | bc -l)"
done
echo "per_cpu_x: per-CPU phase wall time per CPU model over the decode wall time"
echo "vs_objd: whole run wall time over llvm-objdump's"
echo "cost phase alone (native, $cores threads): $(field one_all costs1_s) s"
echo "functions=$(field one_all funcs) insns=$(field one_all insns) units=$(field one_all units) paths=$(field one_all paths)"
echo "port-pressure search: at most $(field ports max_candidates) candidate sets in one pass" \
  "($(field ports at))"
echo "closure of all resource masks per model:$(sed -n 's/.*at=[^ ]*\(.*\)/\1/p' "$tmp/ports.out")"
