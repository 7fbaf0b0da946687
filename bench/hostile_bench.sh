#!/usr/bin/env bash
# Wall time and peak memory of qelt on crafted hostile inputs: the objects the
# tests build (overlapping functions, many markers, deep and exploding mangled
# names, one source file through four spellings) and larger ones made here (a
# 20,000-pair marker object, functions of 10,000 and 20,000 loops paired with
# themselves across two builds, 1,000 overlapping symbols over 4,000 tiny
# loops in two builds, 500 name specs on libLLVM); the marker objects also
# through the whole analysis on three CPU models.
#   bench/hostile_bench.sh BUILD_DIR [CASE...]
# With CASE names only those cases run. QELT=path runs another qelt program
# on the same inputs (an older build, for a before and after).
set -euo pipefail
build=$(cd "${1:?usage: bench/hostile_bench.sh BUILD_DIR [CASE...]}" && pwd)
source "$(dirname "$0")/common.sh"
shift
qelt=${QELT:-$build/qelt}
fix=$build/fixtures
libllvm=/usr/lib/llvm-22/lib/libLLVM.so.22.1

asm() { llvm-mc-22 -triple=x86_64-unknown-linux-gnu -filetype=obj "$1" -o "$2"; }

# 20,000 begin/end pairs in one function.
{
  printf '  .text\n  .globl mk\n  .type mk,@function\nmk:\n'
  for i in $(seq 1 20000); do printf 'qelt.begin.x.%d:\n  nop\nqelt.end.x.%d:\n' "$i" "$i"; done
  printf '  ret\n  .size mk, .-mk\n'
} >"$tmp/markers20k.s"
asm "$tmp/markers20k.s" "$tmp/markers20k.o"

# One function `big` of N counted loops whose bodies come in a few kinds.
loops() {
  awk -v n="$1" 'BEGIN {
    split("addl %eax, %edx|imull %esi, %edx|xorl %edi, %eax|subl %edx, %esi|leal 1(%rax), %edx|shll $1, %eax|orl %esi, %edi", ops, "|")
    printf "  .text\n  .globl big\n  .type big,@function\nbig:\n"
    for (i = 0; i < n; i++) {
      printf "  movl $%d, %%ecx\n.Ll%d:\n", i % 13 + 2, i
      for (k = 0; k <= i % 3; k++) printf "  %s\n", ops[(i + k) % 7 + 1]
      printf "  decl %%ecx\n  jnz .Ll%d\n", i
    }
    printf "  ret\n  .size big, .-big\n"
  }' >"$tmp/loops$1.s"
  asm "$tmp/loops$1.s" "$tmp/loops$1.o"
}
loops 10000
loops 20000

# 4,000 tiny loops and 1,000 functions that each start at every fourth loop
# and run to the end of .text.
awk 'BEGIN {
  printf "  .text\n"
  for (i = 0; i < 4000; i++) {
    if (i % 4 == 0) { k = i / 4; printf "  .globl o%d\n  .type o%d,@function\n  .size o%d, .Lend - o%d\no%d:\n", k, k, k, k, k }
    printf "  movl $3, %%ecx\n.Ll%d:\n  addl %%eax, %%edx\n  decl %%ecx\n  jnz .Ll%d\n", i, i
  }
  printf "  ret\n.Lend:\n"
}' >"$tmp/overlap4k.s"
asm "$tmp/overlap4k.s" "$tmp/overlap4k.o"

# 500 base names of libLLVM's functions (method names without their class),
# spread over the sorted list: each is a short-name match over every symbol.
names=""
if [ -f "$libllvm" ]; then
  "$qelt" --list "$libllvm" 2>/dev/null | sed -n '2,$p' | sed 's/^ *0x[0-9a-f]* *[0-9]*  //' | grep '::' | grep -v '<' |
    sed 's/(.*//' | awk -F'::' '{print $NF}' | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | sort -u >"$tmp/bases"
  names=$(awk -v n="$(wc -l <"$tmp/bases")" 'NR % int(n / 500) == 0' "$tmp/bases" | head -500 | paste -sd';')
fi

# The source file that hostile_src4.o names through four spellings: 64 MB,
# mostly empty lines.
src4=$fix/hostile_src4/nl.txt
mkdir -p "$(dirname "$src4")"
{ printf 'one\n  two\n\tthree\nfour  \n'; head -c $((64000000 - 23)) /dev/zero | tr '\0' '\n'; } >"$src4"
trap 'rm -f "$src4"; rm -rf "$tmp"' EXIT

cases=(
  "overlap-find|--find=ret|$fix/hostile_overlap.o"
  "markers-8000|--list --region=mark:x|$fix/hostile_markers.o"
  "markers-20000|--list --region=mark:x|$tmp/markers20k.o"
  "marks-20000-text|--cpu=skylake,graniterapids,i486 --region=mark:x|$tmp/markers20k.o"
  "marks-1insn-text|--cpu=skylake,graniterapids,i486 --region=mark:x|$fix/hostile_markers_20k.o"
  "marks-1insn-json|--json --cpu=skylake,graniterapids,i486 --region=mark:x|$fix/hostile_markers_20k.o"
  "deep-name-list|--list|$fix/hostile_deep_name.o"
  "bomb-name-list|--list|$fix/hostile_bomb_name.o"
  "bomb-name-glob|--list --region=*A*|$fix/hostile_bomb_name.o"
  "loops-10000-x2|--region=big|$tmp/loops10000.o $tmp/loops10000.o"
  "loops-20000-x2|--region=big|$tmp/loops20000.o $tmp/loops20000.o"
  "overlap-4000-x2|--region=*|$tmp/overlap4k.o $tmp/overlap4k.o"
  "source-4-names|--source --region=src4|$fix/hostile_src4.o"
)
[ -n "$names" ] && cases+=("names-500-llvm|--list --region=$names|$libllvm")

printf '%-18s %8s %12s\n' case seconds peak-KiB
for c in "${cases[@]}"; do
  IFS='|' read -r name flags files <<<"$c"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  # shellcheck disable=SC2086
  run "$name" "$qelt" $flags $files 2>/dev/null || true
  read -r wall rss < <(tail -1 "$tmp/$name.time")
  printf '%-18s %8s %12s\n' "$name" "$wall" "$rss"
done
