#!/usr/bin/env bash
# Loading speed on a large shared object: wall time per load and peak memory.
#   bench/load_libllvm.sh [BUILD_DIR] [FILE]
# Builds the load benchmark in BUILD_DIR (default build) and loads FILE
# (default libLLVM) three times in one process, then once under
# /usr/bin/time -v for the whole process's figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
file=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
[ -f "$build/build.ninja" ] || "$root/scripts/configure.sh" "$build"
ninja -C "$build" load_bench >/dev/null
ls -laL "$file"
"$build/bench/load_bench" "$file" 3
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "$build/bench/load_bench" "$file" 1 2>&1 |
    grep -E "load 1|Elapsed|Maximum resident|File system inputs|Major"
fi
