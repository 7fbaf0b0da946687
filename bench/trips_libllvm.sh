#!/usr/bin/env bash
# Trip-walk speed on a large shared library: every function symbol decoded,
# analysed and walked for its loop trips on all cores; prints the walk's share
# of the CPU time and its slowest function (none may take a second).
#
#   bench/trips_libllvm.sh BUILD_DIR [BINARY]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
lib=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
bench=$(program analyse_bench)
cores=$(nproc)
cat "$lib" >/dev/null
"$bench" "$lib" --threads "$cores" --trips
