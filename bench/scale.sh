#!/usr/bin/env bash
# Whole-binary scale: `qelt --find='vpgather*'` (few matches), `--find='lock*'`
# (thousands) and the overview, side by side with llvm-objdump-22 -d
# --no-show-raw-insn in one run, on libLLVM.so.22.1 and on an unstripped
# executable linked from LLVM static libraries with --whole-archive (built
# here), each qelt run on all cores and on one core.
#
#   bench/scale.sh BUILD_DIR [LIBRARY]
#
# Per run: wall seconds, CPU seconds (user + system), instructions per
# CPU-second and peak memory. qelt's instruction count is the total of its
# overview (every function symbol's instructions); objdump's is the number of
# instruction lines it printed (it also disassembles code outside function
# symbols). objdump is single-threaded, so it runs once per binary. The one-core
# runs are pinned with taskset; qelt still starts one worker per hardware
# thread there (its pools size themselves by the hardware concurrency).
#
# Targets on libLLVM, all cores: --find at most 0.05 of objdump's wall time,
# at least twice its instructions per CPU-second and at most 300 MB; the
# overview at most 1 GB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/llvm-22/lib/libLLVM.so.22.1}
qelt=$(program qelt)
cores=$(nproc)

# The second binary: a few large LLVM libraries, every member linked in. It
# is never run, so references left open and duplicate definitions are let
# through.
big=$tmp/llvm-whole
echo 'int main(void) { return 0; }' >"$tmp/main.c"
libs=()
for l in Support Core Analysis CodeGen SelectionDAG X86CodeGen ScalarOpts Vectorize ipo MC Object; do
  libs+=("/usr/lib/llvm-22/lib/libLLVM$l.a")
done
clang-22 -fuse-ld=lld-22 -no-pie -o "$big" "$tmp/main.c" -Wl,--whole-archive "${libs[@]}" \
  -Wl,--no-whole-archive -Wl,--unresolved-symbols=ignore-all -Wl,--allow-multiple-definition

echo "cores: $cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for bin in "$lib" "$big"; do
  tag=$(basename "$bin")
  cat "$bin" >/dev/null  # page cache warm for every run
  run_cpu objdump llvm-objdump-22 -d --no-show-raw-insn "$bin"
  o_insns=$(grep -cE '^ +[0-9a-f]+:' "$tmp/objdump.out" || true)
  rm -f "$tmp/objdump.out"
  for width in "$cores" 1; do
    pin=()
    [ "$width" = 1 ] && pin=(taskset -c 0)
    run_cpu "survey$width" "${pin[@]}" "$qelt" --color=never "$bin"
    run_cpu "gather$width" "${pin[@]}" "$qelt" --color=never --find='vpgather*' "$bin" || [ $? -eq 1 ]
    run_cpu "lock$width" "${pin[@]}" "$qelt" --color=never --find='lock*' "$bin" || [ $? -eq 1 ]
  done
  q_insns=$(tail -1 "$tmp/survey$cores.out" | sed -n 's/.* \([0-9]*\) insns .*/\1/p')
  echo
  echo "$tag: $(tail -1 "$tmp/survey$cores.out" | sed 's/^ *//')"
  echo "  lock* matches: $(grep -c '  0x' "$tmp/lock$cores.out" || true)," \
       "vpgather* matches: $(grep -c '  0x' "$tmp/gather$cores.out" || true)"
  printf '  %-26s %8s %8s %12s %12s %8s\n' run wall_s cpu_s insns "insns/cpu_s" peak_MB
  line() {  # NAME LABEL INSNS
    printf '  %-26s %8s %8s %12s %12.0f %8s\n' "$2" "$(wall "$1")" "$(cpu_s "$1")" "$3" \
      "$(echo "$3 / ($(cpu_s "$1") + 0.005)" | bc -l)" "$(peak_mb "$1")"
  }
  line objdump "objdump -d (1 thread)" "$o_insns"
  for width in "$cores" 1; do
    line "gather$width" "find vpgather*, $width core(s)" "$q_insns"
    line "lock$width" "find lock*, $width core(s)" "$q_insns"
    line "survey$width" "overview, $width core(s)" "$q_insns"
  done
  ow=$(wall objdump)
  o_rate=$(echo "$o_insns / ($(cpu_s objdump) + 0.005)" | bc -l)
  for f in gather lock; do
    q_rate=$(echo "$q_insns / ($(cpu_s "$f$cores") + 0.005)" | bc -l)
    printf '  %-6s wall/objdump %.3f (target <= 0.05), insns per CPU-s x%.1f of objdump' "$f" \
      "$(echo "$(wall "$f$cores") / $ow" | bc -l)" "$(echo "$q_rate / $o_rate" | bc -l)"
    printf ' (target >= 2), peak %s MB (target <= 300)\n' "$(peak_mb "$f$cores")"
  done
  printf '  overview peak %s MB (target <= 1024), wall/objdump %.3f\n' "$(peak_mb "survey$cores")" \
    "$(echo "$(wall "survey$cores") / $ow" | bc -l)"
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
