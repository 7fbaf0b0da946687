#!/usr/bin/env bash
# CPU time and peak memory of one straight-line function of n dependent adds
# (a line of source per four, with DWARF), analysed as one region whose
# critical path runs through every instruction: with the listing, with
# --source, and with --nolisting, for n = 100k, 300k and 1M (or the sizes
# given). The listing's share is the difference to --nolisting. Each case
# runs REPEAT times (default 3) and shows the run of least CPU time, which a
# busy machine disturbs least.
#   bench/chain_listing.sh BUILD_DIR [N...]
# QELT=path runs another qelt program on the same inputs (an older build,
# for a before and after).
set -euo pipefail
build=$(cd "${1:?usage: bench/chain_listing.sh BUILD_DIR [N...]}" && pwd)
source "$(dirname "$0")/common.sh"
shift
qelt=${QELT:-$build/qelt}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 300000 1000000)

# chain N: $tmp/chainN.o, the function `chain` with its line table and one
# compile unit that names it.
chain() {
  awk -v n="$1" 'BEGIN {
    printf "  .file 1 \"/tmp\" \"chain.c\"\n  .text\n.Lbegin:\n  .globl chain\n  .type chain,@function\nchain:\n"
    for (i = 0; i < n; i++) {
      if (i % 4 == 0) printf "  .loc 1 %d\n", i / 4 + 1
      printf "  addq %%rdi, %%rax\n"
    }
    printf "  ret\n  .size chain, .-chain\n.Lend:\n"
    printf "  .section .debug_abbrev,\"\",@progbits\n"
    printf "  .uleb128 1, 0x11, 1, 0x03, 0x08, 0x1b, 0x08, 0x10, 0x17, 0x11, 0x01, 0x12, 0x06, 0, 0\n"
    printf "  .uleb128 2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x06, 0, 0\n  .byte 0\n"
    printf "  .section .debug_info,\"\",@progbits\n.Lcu:\n  .long .Lcu_end - .Lcu_start\n.Lcu_start:\n"
    printf "  .short 4\n  .long 0\n  .byte 8\n  .uleb128 1\n  .asciz \"chain.c\"\n  .asciz \"/tmp\"\n"
    printf "  .long 0\n  .quad .Lbegin\n  .long .Lend - .Lbegin\n"
    printf "  .uleb128 2\n  .asciz \"chain\"\n  .quad chain\n  .long .Lend - chain\n  .byte 0\n.Lcu_end:\n"
  }' >"$tmp/chain$1.s"
  llvm-mc-22 -triple=x86_64-unknown-linux-gnu -filetype=obj -dwarf-version=4 "$tmp/chain$1.s" \
    -o "$tmp/chain$1.o"
  rm "$tmp/chain$1.s"
}

printf '%-9s %-12s %8s %8s %10s\n' n mode cpu-s wall-s peak-MB
for n in "${sizes[@]}"; do
  chain "$n"
  for mode in listing --source --nolisting; do
    flags=(--cpu=znver5 --region=chain)
    [ "$mode" = listing ] || flags+=("$mode")
    best=""
    for ((r = 0; r < ${REPEAT:-3}; r++)); do
      run_cpu "$n$mode$r" "$qelt" "${flags[@]}" "$tmp/chain$n.o" 2>/dev/null
      if [ -z "$best" ] || (($(echo "$(cpu_s "$n$mode$r") < $(cpu_s "$best")" | bc))); then
        best="$n$mode$r"
      fi
    done
    printf '%-9s %-12s %8s %8s %10s\n' "$n" "$mode" "$(cpu_s "$best")" "$(wall "$best")" \
      "$(peak_mb "$best")"
  done
  rm -f "$tmp/chain$n.o" "$tmp/$n"*.out
done
