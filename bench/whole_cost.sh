#!/usr/bin/env bash
# What qelt's modes cost on the every-symbol shared object (whole_llvm_so in
# bench/common.sh: every LLVM static archive linked whole), each run paired
# with llvm-objdump-22 -d --no-show-raw-insn of the same file in the same
# round, pinned to one core and on all cores.
#
#   bench/whole_cost.sh BUILD_DIR [ROUNDS]
#
# Modes (every report goes to /dev/null, as objdump's listing does):
#   full1      --region='*' --cpu=skylake
#   full4      --region='*' --cpu=skylake,alderlake,znver4,znver5
#   nolisting  --region='*' --cpu=skylake --nolisting
#   survey     --cpu=skylake (the overview)
#   find       --find=ret
#   two        --cpu=skylake FILE FILE (the two-build overview of the file
#              against itself)
# Each round runs objdump once per width, then every mode; a mode's ratio is
# its CPU seconds (user + system) over that round's objdump at the same width.
# Printed per width and mode: the median and range over the rounds of the CPU
# seconds, of the ratio to objdump, of the wall seconds and of the peak RSS;
# then, per round, four models over one. The machine is shared: quote the
# medians with their ranges.
#
# The one-core runs are pinned with taskset to WHOLE_CORE (default 0); qelt
# takes its worker count from the affinity mask, so it runs one worker there.
#
# Environment:
#   WHOLE_BEFORE=QELT   another build's program (say main's): its runs come
#                       beside this build's in every round, for a before/after
#                       table of one run
#   WHOLE_MODES="..."   the modes to run (default all, in the order above)
#   WHOLE_WIDTHS="..."  "1" (pinned), "all" or both (the default, "1 all")
#   WHOLE_FILE=PATH     time this object in place of the linked one
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
rounds=${2:-3}
qelt=$(program qelt)
core=${WHOLE_CORE:-0}
read -r -a modes <<<"${WHOLE_MODES:-full1 full4 nolisting survey find two}"
read -r -a widths <<<"${WHOLE_WIDTHS:-1 all}"
sides=(after)
[ -n "${WHOLE_BEFORE:-}" ] && sides=(before after)

file=${WHOLE_FILE:-}
if [ -z "$file" ]; then
  file=$tmp/whole.so
  whole_llvm_so "$file"
fi
cat "$file" >/dev/null  # page cache warm for every run

mode_args() {  # MODE: qelt's arguments before the file
  case $1 in
    full1) echo "--region=* --cpu=skylake" ;;
    full4) echo "--region=* --cpu=skylake,alderlake,znver4,znver5" ;;
    nolisting) echo "--region=* --cpu=skylake --nolisting" ;;
    survey) echo "--cpu=skylake" ;;
    find) echo "--find=ret" ;;
    two) echo "--cpu=skylake $file" ;;
    *) echo "unknown mode $1" >&2; exit 2 ;;
  esac
}

timed() {  # NAME CMD...: "%e %M %U %S" of CMD in $tmp/NAME.time, output dropped
  local name=$1; shift
  # A search without matches exits with 1.
  /usr/bin/time -f "%e %M %U %S" -o "$tmp/$name.time" "$@" >/dev/null 2>"$tmp/$name.err" ||
    [ $? -eq 1 ] || { echo "$name failed:"; cat "$tmp/$name.err"; exit 1; }
}

echo "file: $file, $(stat -Lc %s "$file") bytes; cores: $(nproc);" \
     "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$tmp/results
: >"$results"
for ((r = 1; r <= rounds; ++r)); do
  for w in "${widths[@]}"; do
    pin=()
    [ "$w" = 1 ] && pin=(taskset -c "$core")
    timed objdump "${pin[@]}" llvm-objdump-22 -d --no-show-raw-insn "$file"
    read -r od_wall od_kb od_user od_sys < <(tail -1 "$tmp/objdump.time")
    echo "$r $w objdump - $od_wall $od_kb $(echo "$od_user + $od_sys" | bc) $od_user $od_sys" \
      >>"$results"
    for side in "${sides[@]}"; do
      program_of=$qelt
      [ "$side" = before ] && program_of=$WHOLE_BEFORE
      for m in "${modes[@]}"; do
        read -r -a margs <<<"$(mode_args "$m")"
        timed run "${pin[@]}" "$program_of" --color=never "${margs[@]}" "$file"
        read -r q_wall q_kb q_user q_sys < <(tail -1 "$tmp/run.time")
        echo "$r $w $side $m $q_wall $q_kb $(echo "$q_user + $q_sys" | bc) $q_user $q_sys" >>"$results"
      done
    done
  done
  echo "round $r of $rounds done, load: $(cut -d' ' -f1-3 /proc/loadavg)"
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
od = {(r, w): float(cpu) for r, w, side, m, wall, kb, cpu, *_ in rows if side == "objdump"}
runs = {}
for r, w, side, m, wall, kb, cpu, *_ in rows:
    runs.setdefault((w, side, m), []).append((r, float(wall), int(kb) / 1024, float(cpu)))

def spread(v, fmt):
    return f"{fmt.format(statistics.median(v))} ({fmt.format(min(v))}-{fmt.format(max(v))})"

print(f"{'width':>5} {'run':<18} {'cpu_s median (range)':>24} {'x objdump cpu':>22}"
      f" {'wall_s':>22} {'peak_MB':>20}")
for (w, side, m), v in runs.items():
    label = "objdump" if side == "objdump" else (m if side == "after" else f"before {m}")
    ratio = [cpu / od[(r, w)] for r, _, _, cpu in v]
    print(f"{w:>5} {label:<18} {spread([x[3] for x in v], '{:.2f}'):>24}"
          f" {spread(ratio, '{:.2f}'):>22} {spread([x[1] for x in v], '{:.1f}'):>22}"
          f" {spread([x[2] for x in v], '{:.0f}'):>20}")
for (w, side, m), v in runs.items():
    if m != "full4" or (w, side, "full1") not in runs:
        continue
    one = {r: cpu for r, _, _, cpu in runs[(w, side, "full1")]}
    per = [cpu / one[r] for r, _, _, cpu in v if r in one]
    tag = "" if side == "after" else "before: "
    print(f"{tag}width {w}: four models over one, CPU seconds per round: {spread(per, '{:.2f}')}")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
