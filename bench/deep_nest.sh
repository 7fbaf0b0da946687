#!/usr/bin/env bash
# Time and memory of the trip walk on deep loop nests: one function of N
# nested counting loops, each counter in its own stack slot (as -O0 code keeps
# them), walked with --region at several depths. The time per level should
# not grow with the depth, and no depth may take the machine stack.
#
#   bench/deep_nest.sh BUILD_DIR [DEPTH...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
qelt=$(program qelt)
depths=("${@:2}")
[ ${#depths[@]} -gt 0 ] || depths=(250 500 1000 2000 3000)

# deep_nest(n): N loops, counter k at -8k(%rbp), each running to n.
nest() {
  local n=$1 out=$2
  {
    printf '  .text\n  .globl deep_nest\n  .type deep_nest,@function\ndeep_nest:\n'
    printf '  pushq %%rbp\n  movq %%rsp, %%rbp\n  subq $%d, %%rsp\n' $((8 * n + 8))
    for ((k = 1; k <= n; k++)); do printf '  movq $0, -%d(%%rbp)\n.Lh%d:\n' $((8 * k)) "$k"; done
    printf '  addl $1, %%eax\n'
    for ((k = n; k >= 1; k--)); do
      printf '  addq $1, -%d(%%rbp)\n  cmpq %%rdi, -%d(%%rbp)\n  jl .Lh%d\n' $((8 * k)) $((8 * k)) "$k"
    done
    printf '  leave\n  ret\n  .size deep_nest, .-deep_nest\n'
  } >"$tmp/nest.s"
  llvm-mc-22 -triple=x86_64-unknown-linux-gnu -filetype=obj "$tmp/nest.s" -o "$out"
}

printf '%8s %9s %10s %12s %8s\n' levels seconds peak-MB us/level status
for n in "${depths[@]}"; do
  nest "$n" "$tmp/nest$n.o"
  status=0
  run "nest$n" "$qelt" --region=deep_nest --cpu=znver4 "$tmp/nest$n.o" 2>/dev/null || status=$?
  read -r wall rss < <(tail -1 "$tmp/nest$n.time")
  printf '%8s %9s %10.0f %12.0f %8s\n' "$n" "$wall" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$wall * 1000000 / $n" | bc -l)" "$status"
done
