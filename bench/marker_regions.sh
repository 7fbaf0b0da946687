#!/usr/bin/env bash
# Wall time and peak memory of qelt on one function holding many marker
# regions (QELT_BEGIN/QELT_END pairs of one name): 10,000, 20,000 and 40,000
# pairs, on one worker and on three (the CPUs the process may run on). Two
# shapes: one instruction per pair, as hostile_markers_20k.o of the tests,
# and pairs whose code raises findings of the checks that walk the function
# in order (dirty upper vector state around legacy SSE, a store that a load
# overlaps). Linear cost shows as a time that doubles with the pairs.
#   bench/marker_regions.sh BUILD_DIR [CASE...]
# With CASE names only those cases run. QELT=path runs another qelt program
# on the same inputs (an older build, for a before and after).
set -euo pipefail
build=$(cd "${1:?usage: bench/marker_regions.sh BUILD_DIR [CASE...]}" && pwd)
source "$(dirname "$0")/common.sh"
shift
qelt=${QELT:-$build/qelt}
command -v taskset >/dev/null || { echo "taskset is needed (util-linux)" >&2; exit 2; }

asm() { llvm-mc-22 -triple=x86_64-unknown-linux-gnu -filetype=obj "$1" -o "$2"; }

# markers SHAPE N: one function `mk` of N pairs of the shape's body.
markers() {
  local body
  case $1 in
    plain) body='  addl $1, %eax' ;;
    findings) body='  vaddps %ymm0, %ymm0, %ymm0\n  addps %xmm1, %xmm1\n  movq %rax, 8(%rsp)\n  movl 12(%rsp), %ecx' ;;
  esac
  printf '  .text\n  .globl mk\n  .type mk,@function\n  .macro pair\nqelt.begin.x.\\@:\n%b\nqelt.end.x.\\@:\n  nop\n  .endm\nmk:\n  .rept %d\n  pair\n  .endr\n  ret\n  .size mk, .-mk\n' \
    "$body" "$2" >"$tmp/$1$2.s"
  asm "$tmp/$1$2.s" "$tmp/$1$2.o"
}

cases=()
for shape in plain findings; do
  for n in 10000 20000 40000; do
    markers "$shape" "$n"
    cases+=("$shape-$n-1w|0|$tmp/$shape$n.o" "$shape-$n-3w|0-2|$tmp/$shape$n.o")
  done
done

printf '%-20s %8s %12s\n' case seconds peak-KiB
for c in "${cases[@]}"; do
  IFS='|' read -r name cpus file <<<"$c"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  run "$name" taskset -c "$cpus" "$qelt" --cpu=skylake --region=mark:x "$file" 2>/dev/null || true
  read -r wall rss < <(tail -1 "$tmp/$name.time")
  printf '%-20s %8s %12s\n' "$name" "$wall" "$rss"
done
