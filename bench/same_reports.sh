#!/usr/bin/env bash
# Whether a change leaves qelt's reports of a real library byte for byte as
# they were: `save` keeps the reports of this build as the reference, and
# `compare` makes them again and compares them with that reference.
#
#   bench/same_reports.sh BUILD_DIR save|compare REF_DIR [LIBRARY]
#
# LIBRARY defaults to libstdc++.so.6. Every report is made with four CPU
# models (skylake, alderlake, znver4, znver5), as text and as JSON: the full
# analysis (--region='*'), the same without the listing, the overview, the
# two-build overview of the library against itself, and --find. REF_DIR holds
# one zstd file per report and its exit status; `compare` prints one line per
# report and, for a report that differs, its first differing lines, and exits
# with 1 when any differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
action=${2:?usage: $0 BUILD_DIR save|compare REF_DIR [LIBRARY]}
ref=${3:?usage: $0 BUILD_DIR save|compare REF_DIR [LIBRARY]}
lib=${4:-/usr/lib/x86_64-linux-gnu/libstdc++.so.6}
qelt=$(program qelt)
cpus=--cpu=skylake,alderlake,znver4,znver5
case $action in save) mkdir -p "$ref" ;; compare) [ -d "$ref" ] || { echo "no $ref" >&2; exit 2; } ;;
  *) echo "usage: $0 BUILD_DIR save|compare REF_DIR [LIBRARY]" >&2; exit 2 ;; esac

reports=(region nolisting survey two find)
report_args() {  # NAME: qelt's arguments before the library
  case $1 in
    region) echo "$cpus --region=*" ;;
    nolisting) echo "$cpus --region=* --nolisting" ;;
    survey) echo "$cpus" ;;
    two) echo "$cpus $lib" ;;
    find) echo "--find=lock*,rep*,vpgather*" ;;
  esac
}

differ=0
for name in "${reports[@]}"; do
  read -r -a args <<<"$(report_args "$name")"
  for form in text json; do
    extra=()
    [ "$form" = json ] && extra=(--json)
    out=$tmp/$name.$form
    status=0
    "$qelt" --color=never "${args[@]}" "${extra[@]}" "$lib" >"$out" 2>"$out.err" || status=$?
    cat "$out.err" >>"$out"  # messages belong to the report too
    echo "$status" >>"$out"
    if [ "$action" = save ]; then
      zstd -q -f "$out" -o "$ref/$name.$form.zst"
      echo "$name $form: saved, $(wc -c <"$out") bytes, status $status"
      continue
    fi
    if [ ! -f "$ref/$name.$form.zst" ]; then
      echo "$name $form: no reference"; differ=1; continue
    fi
    zstd -q -d -f "$ref/$name.$form.zst" -o "$tmp/ref"
    if cmp -s "$tmp/ref" "$out"; then
      echo "$name $form: same, $(wc -c <"$out") bytes"
    else
      echo "$name $form: DIFFERS ($(wc -c <"$tmp/ref") bytes before, $(wc -c <"$out") now)"
      diff "$tmp/ref" "$out" | head -20 || true
      differ=1
    fi
  done
done
exit "$differ"
