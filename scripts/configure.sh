#!/usr/bin/env bash
# scripts/configure.sh DIR [cmake args...]: configures one build directory with
# clang-22 and lld-22. CMake's configure step runs every time (on an existing
# tree it takes a second or two), so a measurement bundle that appeared since,
# or flags that changed, reach the build tree; the cache keeps the settings
# that are not given again.
set -euo pipefail
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
  -DCMAKE_ASM_COMPILER=clang-22 \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld-22 -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld-22 \
  "$@" >/dev/null
