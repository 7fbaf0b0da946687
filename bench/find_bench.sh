#!/usr/bin/env bash
# Times `qelt --find` against llvm-objdump's disassembly piped through a count
# of the same mnemonics, on one large binary, and checks that the counts agree.
#
#   bench/find_bench.sh BUILD_DIR [BINARY] [GLOB]
#
# qelt searches the function symbols only: on a stripped binary (only dynamic
# symbols) objdump sees more code, and only a glob without matches outside
# those functions compares.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bin=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
glob=${3:-vpgather*}
qelt=$(program qelt)

# The mnemonics of objdump's Intel listing that the glob matches, counted.
count_mnemonics='
  BEGIN { re = "^" pat; gsub(/\*/, ".*", re); gsub(/\?/, ".", re); re = re "$" }
  NF >= 2 && $1 ~ /:/ && $2 ~ re { n[$2]++ }
  END { for (m in n) print m, n[m] }'

cat "$bin" >/dev/null
# A search without matches exits with 1.
run qelt "$qelt" --json --find="$glob" "$bin" || [ $? -eq 1 ]
run objdump bash -c 'llvm-objdump-22 -d --no-show-raw-insn -M intel "$1" | awk -F"\t" -v pat="$2" "$3"' \
  objdump "$bin" "$glob" "$count_mnemonics"
sort "$tmp/objdump.out" >"$tmp/objdump.counts"

python3 - "$tmp/qelt.out" "$bin" >"$tmp/qelt.counts" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
for m, n in sorted(doc["counts"].get(sys.argv[2], {}).items()):
    print(m, n)
PY

echo "binary:  $bin"
echo "glob:    $glob"
echo "qelt:    $(wall qelt)s wall, peak $(peak_mb qelt) MB"
echo "objdump: $(wall objdump)s wall"
echo "ratio:   $(echo "scale=3; $(wall qelt) / $(wall objdump)" | bc)"
if diff -u "$tmp/objdump.counts" "$tmp/qelt.counts" >"$tmp/diff"; then
  if [ -s "$tmp/qelt.counts" ]; then
    echo "counts agree: $(tr '\n' ' ' <"$tmp/qelt.counts")"
  else
    echo "counts agree: no match in either"
  fi
else
  echo "counts differ:"; cat "$tmp/diff"; exit 1
fi
