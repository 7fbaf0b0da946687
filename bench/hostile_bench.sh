#!/usr/bin/env bash
# Wall time and peak memory of qelt on the crafted hostile-input objects that
# the tests build: overlapping functions, many markers, deep and exploding
# mangled names, and a 20,000-pair marker object made here.
#   bench/hostile_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench/hostile_bench.sh BUILD_DIR}" && pwd)
source "$(dirname "$0")/common.sh"
qelt=$build/qelt
fix=$build/fixtures

# 20,000 begin/end pairs in one function.
{
  printf '  .text\n  .globl mk\n  .type mk,@function\nmk:\n'
  for i in $(seq 1 20000); do printf 'qelt.begin.x.%d:\n  nop\nqelt.end.x.%d:\n' "$i" "$i"; done
  printf '  ret\n  .size mk, .-mk\n'
} >"$tmp/markers20k.s"
llvm-mc-22 -triple=x86_64-unknown-linux-gnu -filetype=obj "$tmp/markers20k.s" -o "$tmp/markers20k.o"

cases=(
  "overlap-find|--find=ret|$fix/hostile_overlap.o"
  "markers-8000|--list --region=mark:x|$fix/hostile_markers.o"
  "markers-20000|--list --region=mark:x|$tmp/markers20k.o"
  "deep-name-list|--list|$fix/hostile_deep_name.o"
  "bomb-name-list|--list|$fix/hostile_bomb_name.o"
  "bomb-name-glob|--list --region=*A*|$fix/hostile_bomb_name.o"
)
printf '%-16s %8s %12s\n' case seconds peak-KiB
for c in "${cases[@]}"; do
  IFS='|' read -r name flags file <<<"$c"
  # shellcheck disable=SC2086
  run "$name" "$qelt" $flags "$file" 2>/dev/null || true
  read -r wall rss <"$tmp/$name.time"
  printf '%-16s %8s %12s\n' "$name" "$wall" "$rss"
done
