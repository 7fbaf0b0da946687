#!/usr/bin/env bash
# Cost of the full analysis (trip walk included) on the input shapes that
# stress the trip walk, made by bench/gen_trip_shapes.py at three sizes each:
# one function of straight-line -O0 code, one function of many loops in a
# row, and one deep loop nest. Each shape runs with --region='*' and with a
# plain region of its one function; per run: instructions, CPU seconds,
# microseconds per instruction, that against the per-instruction CPU cost of
# the survey of libLLVM (qelt without --region), peak memory, and how the
# cost grows from the size before (1.0: linear).
#
#   bench/trip_shapes.sh BUILD_DIR [LIBRARY]
#
# QELT=path runs another qelt program on the same inputs (an older build,
# for a before and after). SIZES="straight:N,N,N loops:N,N,N nest:N,N,N"
# changes the sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/llvm-22/lib/libLLVM.so.22.1}
qelt=${QELT:-$(program qelt)}
sizes=${SIZES:-"straight:6750,13500,27000 loops:500,1000,2000 nest:2000,4000,8000"}

make_shape() {  # SHAPE N -> prints the object's path
  local shape=$1 n=$2 out=$tmp/$1$2
  if [ "$shape" = nest ]; then
    python3 "$root/bench/gen_trip_shapes.py" nest "$n" "$out.s"
    llvm-mc-22 -triple=x86_64-unknown-linux-gnu -filetype=obj "$out.s" -o "$out.o"
  else
    python3 "$root/bench/gen_trip_shapes.py" "$shape" "$n" "$out.c"
    clang-22 -O0 -fno-inline -c "$out.c" -o "$out.o"
  fi
  echo "$out.o"
}

insns_of() { "$qelt" --color=never "$1" | tail -1 | sed -n 's/.* \([0-9]*\) insns .*/\1/p'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
run_cpu survey "$qelt" --color=never "$lib" 2>/dev/null
s_insns=$(tail -1 "$tmp/survey.out" | sed -n 's/.* \([0-9]*\) insns .*/\1/p')
s_rate=$(echo "$(cpu_s survey) / $s_insns * 1000000" | bc -l)
printf 'libLLVM survey: %s insns, %s CPU s, %.3f us/insn, peak %s MB\n' "$s_insns" \
  "$(cpu_s survey)" "$s_rate" "$(peak_mb survey)"
# The full analysis of ordinary code per instruction, for scale: what a
# shape costs beyond this is the shape's own.
/usr/bin/time -f "%e %M %U %S" -o "$tmp/all.time" "$qelt" --color=never --region='*' "$lib" \
  >/dev/null 2>&1
printf "libLLVM --region='*': %s CPU s, %.3f us/insn (x_survey %.1f), peak %s MB\n\n" \
  "$(cpu_s all)" "$(echo "$(cpu_s all) / $s_insns * 1000000" | bc -l)" \
  "$(echo "$(cpu_s all) / $(cpu_s survey)" | bc -l)" "$(peak_mb all)"

printf '%-16s %-9s %8s %8s %9s %9s %8s %7s\n' shape region insns cpu_s us/insn x_survey peak_MB growth
for spec in $sizes; do
  shape=${spec%%:*}
  fn=$shape
  [ "$shape" = nest ] && fn=deep_nest
  for region in '*' "$fn"; do
    prev_n="" prev_cpu=""
    for m in $(echo "${spec#*:}" | tr , ' '); do
      obj=$tmp/$shape$m.o
      [ -f "$obj" ] || obj=$(make_shape "$shape" "$m")
      insns=$(insns_of "$obj")
      name="$shape$m"
      run_cpu "$name" "$qelt" --color=never --region="$region" "$obj" 2>/dev/null
      cpu=$(cpu_s "$name")
      rate=$(echo "$cpu / $insns * 1000000" | bc -l)
      growth="-"
      if [ -n "$prev_n" ]; then
        growth=$(echo "l(($cpu + 0.005) / ($prev_cpu + 0.005)) / l($insns / $prev_n)" | bc -l)
        growth=$(printf '%.2f' "$growth")
      fi
      label=$region
      [ "$region" = '*' ] && label="'*'"
      printf '%-16s %-9s %8s %8s %9.2f %9.1f %8s %7s\n' "$shape $m" "$label" "$insns" "$cpu" \
        "$rate" "$(echo "$rate / $s_rate" | bc -l)" "$(peak_mb "$name")" "$growth"
      prev_n=$insns prev_cpu=$cpu
      rm -f "$tmp/$name.out"
    done
  done
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
