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
#
# Then the full analysis, `--region='*'`, of libLLVM on all cores: text and
# JSON with one CPU model (skylake), text and JSON with three (skylake, znver4,
# alderlake), beside objdump -d of the same file in the same run: wall, CPU
# seconds, both against objdump's, and peak; and what each further CPU model
# adds per instruction (targets: wall at most 0.3x objdump's, text and JSON
# alike; a peak of at most 1.5 GiB with one CPU model, at most 100 bytes per
# instruction for each further one). The reports go to /dev/null. With
# SCALE_BEFORE=QELT (another build's program, say main's) the same runs of
# that program come first, for a before/after table of one run.
#
# Last the generated shapes of bench/gen_shapes.sh (one function of 111k
# straight-line instructions, 2,000 loops in one function, 50,000 functions in
# one relocatable object and the same code linked), each through the overview
# and through `--region='*'`: CPU microseconds per instruction against those
# of libLLVM in the same mode (target: within 2x of libLLVM's overview).
#
# Then a shared object in which every function has a symbol: every LLVM 22
# static component archive linked whole (about 67 MB of code, 129k function
# symbols, some DWARF; made here in a second). Each mode (the full analysis
# with one CPU model and without the listing, the overview, --find=ret and
# the overview of the file against itself) beside objdump -d of the same
# file in the same run: wall, CPU seconds and peak of each. Targets: the
# full analysis at most 0.5x objdump's wall and 800 MB, the overview 0.15x
# and 400 MB, --find 0.05x and 300 MB, the two-build overview 0.3x and 1 GB.
# SCALE_BEFORE works here too.
#
# SCALE_ONLY=region, SCALE_ONLY=shapes or SCALE_ONLY=whole runs that part
# alone (the shapes still measure libLLVM's overview and full analysis for
# the comparison).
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
if [ -z "${SCALE_ONLY:-}" ]; then
echo 'int main(void) { return 0; }' >"$tmp/main.c"
libs=()
for l in Support Core Analysis CodeGen SelectionDAG X86CodeGen ScalarOpts Vectorize ipo MC Object; do
  libs+=("/usr/lib/llvm-22/lib/libLLVM$l.a")
done
clang-22 -fuse-ld=lld-22 -no-pie -o "$big" "$tmp/main.c" -Wl,--whole-archive "${libs[@]}" \
  -Wl,--no-whole-archive -Wl,--unresolved-symbols=ignore-all -Wl,--allow-multiple-definition
fi

only=${SCALE_ONLY:-}
echo "cores: $cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "$only" ] && bins=() || bins=("$lib" "$big")
for bin in "${bins[@]}"; do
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

# insns NAME: the instruction total of an overview run's last line.
insns() { tail -1 "$tmp/$1.out" | sed -n 's/.* \([0-9]*\) insns .*/\1/p'; }
# us_per NAME INSNS: CPU microseconds per instruction of a run.
us_per() { echo "1000000 * $(cpu_s "$1") / $2" | bc -l; }

if [ "$only" != whole ]; then
  cat "$lib" >/dev/null
  run_cpu lib_survey "$qelt" --color=never "$lib"
  lib_insns=$(insns lib_survey)
fi
if [ -z "$only" ] || [ "$only" = region ]; then
  echo
  echo "$(basename "$lib"), --region='*' ($lib_insns instructions in function symbols)"
  region_run() {  # NAME PROGRAM ARGS...: a run whose report goes to /dev/null
    local name=$1; shift
    /usr/bin/time -f "%e %M %U %S" -o "$tmp/$name.time" "$@" >/dev/null
  }
  # objdump's listing goes to /dev/null as the reports do: written to a file
  # it costs objdump a third more wall time, which would flatter the ratios.
  region_run r_objdump llvm-objdump-22 -d --no-show-raw-insn "$lib"
  r_ow=$(wall r_objdump)
  r_oc=$(cpu_s r_objdump)
  region_line() {  # NAME LABEL
    printf '  %-36s %8s %8s %6.2f %6.2f %8s\n' "$2" "$(wall "$1")" "$(cpu_s "$1")" \
      "$(echo "$(cpu_s "$1") / $r_oc" | bc -l)" "$(echo "$(wall "$1") / $r_ow" | bc -l)" \
      "$(peak_mb "$1")"
  }
  peak_kb() { tail -1 "$tmp/$1.time" | cut -d' ' -f2; }
  sides=(after)
  [ -n "${SCALE_BEFORE:-}" ] && sides=(before after)
  for side in "${sides[@]}"; do
    program_of=$qelt
    [ "$side" = before ] && program_of=$SCALE_BEFORE
    region_run "${side}_t1" "$program_of" --color=never --region='*' --cpu=skylake "$lib"
    region_run "${side}_j1" "$program_of" --color=never --region='*' --cpu=skylake --json "$lib"
    region_run "${side}_t3" "$program_of" --color=never --region='*' \
      --cpu=skylake,znver4,alderlake "$lib"
    region_run "${side}_j3" "$program_of" --color=never --region='*' \
      --cpu=skylake,znver4,alderlake --json "$lib"
  done
  printf '  %-36s %8s %8s %6s %6s %8s\n' run wall_s cpu_s cpu/od wall/od peak_MB
  printf '  %-36s %8s %8s %6s %6s %8s\n' "objdump -d (1 thread)" "$r_ow" "$r_oc" 1 1 \
    "$(peak_mb r_objdump)"
  for side in "${sides[@]}"; do
    tag=""
    [ ${#sides[@]} = 2 ] && tag="$side: "
    region_line "${side}_t1" "${tag}text, skylake"
    region_line "${side}_j1" "${tag}JSON, skylake"
    region_line "${side}_t3" "${tag}text, skylake,znver4,alderlake"
    region_line "${side}_j3" "${tag}JSON, skylake,znver4,alderlake"
  done
  for side in "${sides[@]}"; do
    tag=""
    [ ${#sides[@]} = 2 ] && tag="$side: "
    per_cpu=$(echo "($(peak_kb "${side}_j3") - $(peak_kb "${side}_j1")) * 1024 / 2 / $lib_insns" | bc -l)
    printf '  %speak with one CPU %s MB (target <= 1536), each further CPU %.0f B per instruction' \
      "$tag" "$(peak_mb "${side}_t1")" "$per_cpu"
    printf ' (target <= 100), wall/objdump text %.2f JSON %.2f (target <= 0.3)\n' \
      "$(echo "$(wall "${side}_t1") / $r_ow" | bc -l)" "$(echo "$(wall "${side}_j1") / $r_ow" | bc -l)"
  done
fi

if [ -z "$only" ] || [ "$only" = whole ]; then
  whole=$tmp/whole.so
  whole_llvm_so "$whole"
  cat "$whole" >/dev/null
  echo
  echo "every function with a symbol: $(basename "$whole"), $(stat -c %s "$whole") bytes," \
       "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  quiet_run() {  # NAME PROGRAM ARGS...: report to /dev/null, status 1 allowed
    local name=$1; shift
    /usr/bin/time -f "%e %M %U %S" -o "$tmp/$name.time" "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  }
  quiet_run w_objdump llvm-objdump-22 -d --no-show-raw-insn "$whole"
  w_ow=$(wall w_objdump)
  w_oc=$(cpu_s w_objdump)
  modes=(region nolisting survey find two)
  mode_args() {  # MODE: the qelt arguments of a mode
    case $1 in
      region) echo "--region=* --cpu=skylake" ;;
      nolisting) echo "--region=* --cpu=skylake --nolisting" ;;
      survey) echo "" ;;
      find) echo "--find=ret" ;;
      two) echo "TWO" ;;
    esac
  }
  sides=(after)
  [ -n "${SCALE_BEFORE:-}" ] && sides=(before after)
  for side in "${sides[@]}"; do
    program_of=$qelt
    [ "$side" = before ] && program_of=$SCALE_BEFORE
    for m in "${modes[@]}"; do
      read -r -a margs <<<"$(mode_args "$m")"
      if [ "${margs[0]:-}" = TWO ]; then
        quiet_run "w_${side}_$m" "$program_of" --color=never "$whole" "$whole"
      else
        quiet_run "w_${side}_$m" "$program_of" --color=never "${margs[@]}" "$whole"
      fi
    done
  done
  printf '  %-48s %8s %8s %8s %8s\n' run wall_s cpu_s wall/od peak_MB
  printf '  %-48s %8s %8s %8s %8s\n' "objdump -d (1 thread)" "$w_ow" "$w_oc" 1 "$(peak_mb w_objdump)"
  for side in "${sides[@]}"; do
    tag=""
    [ ${#sides[@]} = 2 ] && tag="$side: "
    for m in "${modes[@]}"; do
      label=$(mode_args "$m")
      [ "$label" = TWO ] && label="overview, the file against itself"
      [ -z "$label" ] && label="overview"
      printf '  %-48s %8s %8s %8.2f %8s\n' "$tag$label" "$(wall "w_${side}_$m")" \
        "$(cpu_s "w_${side}_$m")" "$(echo "$(wall "w_${side}_$m") / $w_ow" | bc -l)" \
        "$(peak_mb "w_${side}_$m")"
    done
  done
  echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$whole"
fi

if [ -z "$only" ] || [ "$only" = shapes ]; then
  run_cpu lib_region "$qelt" --color=never --region='*' "$lib"
  lib_survey_us=$(us_per lib_survey "$lib_insns")
  lib_region_us=$(us_per lib_region "$lib_insns")
  shapes=$tmp/shapes
  "$root/bench/gen_shapes.sh" "$shapes"
  echo
  printf 'Generated shapes: CPU us per instruction, and x libLLVM in the same mode (overview %.2f us, --region=* %.2f us)\n' \
    "$lib_survey_us" "$lib_region_us"
  printf '  %-12s %8s | %8s %7s %6s | %8s %7s %6s %8s\n' shape insns survey_s us x region_s us x peak_MB
  for f in straight.o loops.o many.o many; do
    run_cpu "s_$f" "$qelt" --color=never "$shapes/$f"
    run_cpu "r_$f" "$qelt" --color=never --region='*' "$shapes/$f"
    n=$(insns "s_$f")
    su=$(us_per "s_$f" "$n")
    ru=$(us_per "r_$f" "$n")
    printf '  %-12s %8s | %8s %7.2f %6.1f | %8s %7.2f %6.1f %8s\n' "$f" "$n" "$(cpu_s "s_$f")" "$su" \
      "$(echo "$su / $lib_survey_us" | bc -l)" "$(cpu_s "r_$f")" "$ru" \
      "$(echo "$ru / $lib_region_us" | bc -l)" "$(peak_mb "r_$f")"
  done
fi
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
