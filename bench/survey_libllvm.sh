#!/usr/bin/env bash
# Times the whole-binary overview of a large shared object against
# llvm-objdump's disassembly of the same file, and reports both walls, the
# ratio and qelt's peak memory.
#   bench/survey_libllvm.sh BUILD_DIR [BINARY] [extra qelt flags...]
# Targets on 8 cores: at most 0.2 of objdump's wall time, at most 2.5 GB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [BINARY] [qelt flags...]}
bin=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
# common.sh reads the build directory from the first argument.
source "$root/bench/common.sh"
shift $(( $# >= 2 ? 2 : 1 ))

run qelt "$build/qelt" --color=never "$@" "$bin"
run objdump llvm-objdump-22 -d --no-show-raw-insn "$bin"

read -r q_wall q_kib <"$tmp/qelt.time"
read -r o_wall o_kib <"$tmp/objdump.time"
functions=$(tail -1 "$tmp/qelt.out" | awk '{print $1}')
echo "binary:   $bin ($functions functions)"
echo "cores:    $(nproc), load $(cut -d' ' -f1 /proc/loadavg)"
echo "qelt:     ${q_wall}s wall, peak $((q_kib / 1024)) MiB"
echo "objdump:  ${o_wall}s wall, peak $((o_kib / 1024)) MiB"
echo "ratio:    $(echo "scale=3; $q_wall / $o_wall" | bc)  (target <= 0.2)"
echo "totals:   $(tail -1 "$tmp/qelt.out" | sed 's/^ *//')"
