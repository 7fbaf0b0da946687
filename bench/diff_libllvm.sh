#!/usr/bin/env bash
# Times the comparison of two builds: libLLVM against itself (the two-build
# overview and the diff section of its largest function), two releases of
# libLLVM when both are installed (14 and 15: real changes everywhere, and a
# large function whose byte comparison reaches the edit limit), then two
# builds of a C project compiled here at -O2 and at -O3 (overview, and a diff
# section for every function). Reports wall time and peak memory of each run;
# the overview of libLLVM against itself also its CPU seconds and its wall
# and CPU time against llvm-objdump-22 -d --no-show-raw-insn of the same file
# in the same run (targets: peak at most 600 MiB, wall at most 0.3x objdump's).
#   bench/diff_libllvm.sh BUILD_DIR [LIBLLVM]
# The C project is zlib's example programs (zlib1g-dev) when present, with
# the C sources of this repository's tests and examples; each file's symbols
# are made local so that all of them link into one relocatable object per
# build although several define the same names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
set -- "${1:?usage: $0 BUILD_DIR [LIBLLVM]}"
source "$root/bench/common.sh"
qelt=$(program qelt)
old=/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1
new=/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1

report() {  # NAME TEXT: one line of figures for run NAME
  echo "$(printf '%-34s' "$2") $(wall "$1") s wall, peak $(peak_mb "$1") MB"
}

echo "cores: $(nproc), load $(cut -d' ' -f1 /proc/loadavg)"
if [ -f "$lib" ]; then
  cat "$lib" >/dev/null  # page cache warm for every run
  run_cpu objdump llvm-objdump-22 -d --no-show-raw-insn "$lib"
  rm -f "$tmp/objdump.out"
  run_cpu self "$qelt" --color=never --cpu=skylake "$lib" "$lib"
  report self "libLLVM against itself, overview"
  echo "  $(tail -1 "$tmp/self.out" | sed 's/^ *//')"
  printf '  %s s CPU; objdump -d %s s wall, %s s CPU; wall/objdump %.2f (target <= 0.3),' \
    "$(cpu_s self)" "$(wall objdump)" "$(cpu_s objdump)" \
    "$(echo "$(wall self) / $(wall objdump)" | bc -l)"
  printf ' CPU/objdump %.2f; peak %s MiB (target <= 600)\n' \
    "$(echo "$(cpu_s self) / $(cpu_s objdump)" | bc -l)" "$(peak_mb self)"
  # The largest function, named by its address range.
  read -r addr size _ < <("$qelt" --list "$lib" | sort -k2 -n | tail -1)
  run self_region "$qelt" --color=never --cpu=skylake "--region=$addr+$size" "$lib" "$lib"
  report self_region "libLLVM against itself, largest"
  echo "  $size bytes; $(grep -m1 '^   code ' "$tmp/self_region.out" | sed 's/^ *//')"
else
  echo "$lib: not found, skipped"
fi

if [ -f "$old" ] && [ -f "$new" ]; then
  run releases "$qelt" --color=never --cpu=skylake "$old" "$new"
  report releases "libLLVM 14 against 15, overview"
  echo "  $(tail -1 "$tmp/releases.out" | sed 's/^ *//')"
  run releases_region "$qelt" --color=never --cpu=skylake \
    '--region=re:^llvm::ModuloScheduleExpander::generateExistingPhis' "$old" "$new"
  report releases_region "libLLVM 14 against 15, one region"
  echo "  $(grep -m1 '^   code ' "$tmp/releases_region.out" | sed 's/^ *//');" \
       "$(grep -c '^ [-+] ' "$tmp/releases_region.out") changed listing rows"
else
  echo "libLLVM 14 and 15: not both installed, skipped"
fi

# The C project, built twice.
sources=()
for f in /usr/share/doc/zlib1g-dev/examples/*.c "$root"/tests/*/*.c "$root"/tests/*/*/*.c \
         "$root"/examples/*.c; do
  [ -f "$f" ] && sources+=("$f")
done
for level in O2 O3; do
  objs=()
  k=0
  for f in "${sources[@]}"; do
    k=$((k + 1))
    o="$tmp/$level.$k.o"
    # Files that do not build here (a missing header) are left out.
    if clang-22 -c "-$level" -g -w -march=x86-64-v3 -fvisibility=hidden \
         -I/usr/share/doc/zlib1g-dev/examples -I"$(dirname "$f")" "$f" -o "$o" 2>/dev/null; then
      llvm-objcopy-22 --localize-hidden "$o"
      objs+=("$o")
    fi
  done
  ld.lld-22 -r "${objs[@]}" -o "$tmp/c_$level.o"
done
echo "C project: ${#objs[@]} of ${#sources[@]} files, $(stat -c %s "$tmp/c_O2.o") and" \
     "$(stat -c %s "$tmp/c_O3.o") bytes at -O2 and -O3"
run c_overview "$qelt" --color=never --cpu=skylake "$tmp/c_O2.o" "$tmp/c_O3.o"
report c_overview "-O2 against -O3, overview"
echo "  $(tail -1 "$tmp/c_overview.out" | sed 's/^ *//')"
run c_regions "$qelt" --color=never --cpu=skylake --region='re:.' "$tmp/c_O2.o" "$tmp/c_O3.o"
report c_regions "-O2 against -O3, every function"
echo "  $(grep -c '^━━ diff ' "$tmp/c_regions.out") diff sections," \
     "$(grep -c 'too different to align' "$tmp/c_regions.out") too different to align"
