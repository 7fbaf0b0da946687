#!/usr/bin/env bash
# Times `qelt --find` against llvm-objdump's disassembly piped through a count
# of the same mnemonics, on one large binary, and checks that the counts agree.
#   bench/find_bench.sh [QELT] [BINARY] [GLOB]
# qelt searches the function symbols only: on a stripped binary (only dynamic
# symbols) objdump sees more code, and only a glob without matches outside
# those functions compares.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qelt=${1:-$root/build/qelt}
bin=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
glob=${3:-vpgather*}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Peak memory in KiB and wall seconds of one command, from GNU time.
measure() {
  local out=$1; shift
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >"$out" || [ $? -eq 1 ]
  tail -1 "$tmp/time"
}

read -r q_wall q_rss < <(measure "$tmp/qelt.json" "$qelt" --json --find="$glob" "$bin")
start=$(date +%s.%N)
llvm-objdump-22 -d --no-show-raw-insn -M intel "$bin" |
  awk -F'\t' -v pat="$glob" '
    BEGIN { re = "^" pat; gsub(/\*/, ".*", re); gsub(/\?/, ".", re); re = re "$" }
    NF >= 2 && $1 ~ /:/ && $2 ~ re { n[$2]++ }
    END { for (m in n) print m, n[m] }' | sort >"$tmp/objdump.counts"
end=$(date +%s.%N)
o_wall=$(echo "$end - $start" | bc)

python3 - "$tmp/qelt.json" "$bin" >"$tmp/qelt.counts" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for m, n in sorted(doc["counts"].get(sys.argv[2], {}).items()):
    print(m, n)
PY

echo "binary:  $bin"
echo "glob:    $glob"
echo "qelt:    ${q_wall}s wall, peak ${q_rss} KiB"
echo "objdump: ${o_wall}s wall"
echo "ratio:   $(echo "scale=3; $q_wall / $o_wall" | bc)"
if diff -u "$tmp/objdump.counts" "$tmp/qelt.counts" >"$tmp/diff"; then
  if [ -s "$tmp/qelt.counts" ]; then
    echo "counts agree: $(tr '\n' ' ' <"$tmp/qelt.counts")"
  else
    echo "counts agree: no match in either"
  fi
else
  echo "counts differ:"; cat "$tmp/diff"; exit 1
fi
