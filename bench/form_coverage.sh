#!/usr/bin/env bash
# Measured-form coverage: per architecture, the share of instructions whose
# form the built-in tables hold, for three inputs:
#   - this project's own C++ sources (src/core, src/binary, src/analysis)
#     and the C kernels of its example and of some test fixtures, compiled with
#     clang -O2 and linked into one relocatable object,
#   - the same sources with -O3 -mavx2,
#   - all of libLLVM.so.22.1,
# with, per input, the found instructions whose measured port names the CPU's
# port model cannot map (their port groups fall back to LLVM's class), then
# the 20 most frequent missing keys of each input on SKL, ADL-P and ZEN4.
#
#   bench/form_coverage.sh BUILD_DIR [LIBRARY]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
bench=$(program form_coverage_bench)
jobs=${JOBS:-4}

# (bundle_data.cc only embeds the measurement bundle: no code.)
sources=$(ls "$root"/src/core/*.cc "$root"/src/binary/*/*.cc "$root"/src/analysis/*.cc | grep -v bundle_data)
csources=$(ls "$root"/examples/kernels.c "$root"/tests/main/many.c \
  "$root"/tests/binary/prog.c "$root"/tests/binary/dec_many.c "$root"/tests/analysis/sp_pressure.c)
flags=(-std=c++20 -D_GNU_SOURCE -D__STDC_CONSTANT_MACROS -D__STDC_FORMAT_MACROS
       -D__STDC_LIMIT_MACROS -DNDEBUG -I"$root/src" -isystem /usr/lib/llvm-22/include -w -c)

# compile NAME FLAGS...: every source into $tmp/NAME/, then one object NAME.o.
compile() {
  local name=$1; shift
  mkdir -p "$tmp/$name"
  printf '%s\n' $sources | xargs -P "$jobs" -I{} sh -c \
    'clang++-22 "$@" "$0" -o "$1/$(basename "$0" .cc).o"' {} "$tmp/$name" "${flags[@]}" "$@"
  for c in $csources; do
    clang-22 "$@" -I"$root/include" -w -c "$c" -o "$tmp/$name/c_$(basename "$c" .c).o"
  done
  ld.lld-22 -r "$tmp/$name"/*.o -o "$tmp/$name.o"
}
compile o2 -O2
compile o3avx2 -O3 -mavx2

run o2 "$bench" "$tmp/o2.o"
run o3avx2 "$bench" "$tmp/o3avx2.o"
cat "$lib" >/dev/null
run libllvm "$bench" "$lib"

share() { sed -n "s/^arch=$2 .* share=\([^ ]*\).*/\1/p" "$tmp/$1.out"; }
insns() { sed -n "s/^arch=$2 .* insns=\([^ ]*\).*/\1/p" "$tmp/$1.out"; }
fallback() { sed -n "s/^arch=$2 .* port_fallback=\([^ ]*\).*/\1/p" "$tmp/$1.out"; }

echo "Share of instructions whose measured form is found, and port fallbacks: found"
echo "instructions whose measured port names the port model cannot map (LLVM's class used)"
printf '%-7s %-32s | %s\n' "" "   share found" "port fallbacks"
printf '%-7s %10s %10s %10s | %8s %8s %8s\n' arch "-O2" "-O3 avx2" libLLVM "-O2" "-O3 avx2" libLLVM
for a in $(sed -n 's/^arch=\([^ ]*\) .*/\1/p' "$tmp/o2.out"); do
  printf '%-7s %10s %10s %10s | %8s %8s %8s\n' "$a" "$(share o2 "$a")" "$(share o3avx2 "$a")" \
    "$(share libllvm "$a")" "$(fallback o2 "$a")" "$(fallback o3avx2 "$a")" \
    "$(fallback libllvm "$a")"
done
echo "instructions: -O2 $(insns o2 SKL), -O3 avx2 $(insns o3avx2 SKL), libLLVM $(insns libllvm SKL)"
read -r w m <"$tmp/libllvm.time"
echo "not counted (int3 padding, undecodable bytes): -O2 $(sed -n 's/^skipped=\([0-9]*\).*/\1/p' "$tmp/o2.out"), -O3 avx2 $(sed -n 's/^skipped=\([0-9]*\).*/\1/p' "$tmp/o3avx2.out"), libLLVM $(sed -n 's/^skipped=\([0-9]*\).*/\1/p' "$tmp/libllvm.out")"
echo "libLLVM run: ${w}s wall, $((m / 1024)) MB peak"

for input in o2 o3avx2 libllvm; do
  for a in SKL ADL-P ZEN4; do
    echo
    echo "Most frequent missing keys, $input, $a (count, key)"
    awk -v a="$a" '/^arch=/ { on = ($1 == "arch=" a) } on && /^  miss / { print "  " $2 "\t" substr($0, index($0, $3)) }' \
      "$tmp/$input.out"
  done
done
