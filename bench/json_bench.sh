#!/usr/bin/env bash
# Times the JSON document against the text report on one large binary, for
# the whole-binary survey and for a set of regions, and checks that each
# document is strict JSON (no NaN or Infinity, no repeated key in an object).
#
#   bench/json_bench.sh BUILD_DIR [BINARY] [REGION]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bin=${2:-/usr/lib/x86_64-linux-gnu/libLLVM.so.22.1}
region=${3:-_ZN4llvm5APInt*}
qelt=$(program qelt)

cat "$bin" >/dev/null
run survey_text "$qelt" "$bin"
run survey_json "$qelt" --json "$bin"
run regions_text "$qelt" --region="$region" "$bin"
run regions_json "$qelt" --json --region="$region" "$bin"

strict() {
  python3 - "$1" <<'PY'
import json, sys
def constant(word):
    raise ValueError("not JSON: " + word)
def members(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("repeated key")
    return dict(pairs)
doc = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"),
                 parse_constant=constant, object_pairs_hook=members)
body = doc.get("functions", doc.get("regions", []))
print(len(body))
PY
}

echo "binary: $bin"
for mode in survey regions; do
  n=$(strict "$tmp/${mode}_json.out")
  size=$(($(stat -c %s "$tmp/${mode}_json.out") / 1024))
  echo "$mode: text $(wall ${mode}_text)s, peak $(peak_mb ${mode}_text) MB;" \
       "json $(wall ${mode}_json)s, peak $(peak_mb ${mode}_json) MB, $size KB, $n entries, strict"
done
