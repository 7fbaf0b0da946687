#!/usr/bin/env bash
# What each --cpu model adds to a run's start: a four-instruction function
# (compiled here) analysed with one, two and four CPU models, and --cpus
# (a model of every row of the CPU table, every measured block). Per run: the
# median and range of the CPU seconds (user + system) over ROUNDS runs, and
# peak RSS; with STARTUP_CALLGRIND=1 also the instructions each run executes
# under valgrind's callgrind, an exact figure on a busy machine.
#
#   bench/startup_models.sh BUILD_DIR [ROUNDS]
#
# STARTUP_BEFORE=QELT (another build's program) runs the same beside this
# build's, for a before/after table of one run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
rounds=${2:-9}
qelt=$(program qelt)

printf 'int tiny(int x) { return x * 3 + 1; }\n' >"$tmp/tiny.c"
clang-22 -O2 -c "$tmp/tiny.c" -o "$tmp/tiny.o"

cases=("1 skylake" "2 skylake,znver4" "4 skylake,alderlake,znver4,znver5" "cpus")
args_of() {  # CASE
  case $1 in
    cpus) echo "--cpus" ;;
    *) echo "--region=tiny --cpu=${1#* } $tmp/tiny.o" ;;
  esac
}
label_of() { [ "$1" = cpus ] && echo "--cpus" || echo "${1%% *} model(s)"; }

sides=(after)
[ -n "${STARTUP_BEFORE:-}" ] && sides=(before after)
results=$tmp/results
: >"$results"
for ((r = 1; r <= rounds; ++r)); do
  for side in "${sides[@]}"; do
    program_of=$qelt
    [ "$side" = before ] && program_of=$STARTUP_BEFORE
    for c in "${cases[@]}"; do
      read -r -a a <<<"$(args_of "$c")"
      run_cpu run "$program_of" --color=never "${a[@]}"
      echo "$side|$(label_of "$c")|$(cpu_s run)|$(tail -1 "$tmp/run.time" | cut -d' ' -f2)" >>"$results"
    done
  done
done

if [ "${STARTUP_CALLGRIND:-0}" = 1 ]; then
  for side in "${sides[@]}"; do
    program_of=$qelt
    [ "$side" = before ] && program_of=$STARTUP_BEFORE
    for c in "${cases[@]}"; do
      read -r -a a <<<"$(args_of "$c")"
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program_of" --color=never \
        "${a[@]}" >/dev/null 2>"$tmp/cg.err"
      echo "$side|$(label_of "$c")|$(sed -n 's/.*refs: *//p' "$tmp/cg.err" | tr -d ,)" >>"$tmp/cg"
    done
  done
fi

python3 - "$results" "$tmp/cg" <<'PY'
import os, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    side, label, cpu, kb = line.strip().split("|")
    runs.setdefault((side, label), []).append((float(cpu), int(kb)))
irs = {}
if os.path.exists(sys.argv[2]):
    for line in open(sys.argv[2]):
        side, label, ir = line.strip().split("|")
        irs[(side, label)] = int(ir)
print(f"{'run':<22} {'cpu_s median (range)':>24} {'peak_MB':>8} {'instructions':>14}")
for (side, label), v in runs.items():
    cpu = [c for c, _ in v]
    name = label if side == "after" else f"before {label}"
    ir = f"{irs[(side, label)]:,}" if (side, label) in irs else "-"
    print(f"{name:<22} {statistics.median(cpu):>8.3f} ({min(cpu):.3f}-{max(cpu):.3f})"
          f" {statistics.median([k for _, k in v]) / 1024:>8.0f} {ir:>14}")
PY
