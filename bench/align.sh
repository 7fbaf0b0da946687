#!/usr/bin/env bash
# Time and memory of the build diff's bounded instruction alignment: synthetic
# worst cases (the edit limit keeps each one bounded, the trace stays within
# (limit + 1)^2 values), then the largest functions of a binary aligned and
# byte-compared with themselves and with their neighbour by size.
#
#   bench/align.sh BUILD_DIR [BINARY] [FUNCS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bin=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
funcs=${3:-2000}
bench=$(program align_bench)
cat "$bin" >/dev/null
run align "$bench" "$bin" --funcs "$funcs"
cat "$tmp/align.out"
echo "whole run: $(wall align)s wall, peak $(peak_mb align) MB"
