#!/usr/bin/env bash
# scripts/check_layers.sh [SRC_DIR]: fails when an #include in src/ (or in
# SRC_DIR, a tree laid out like it) points up the layers. Each folder is one
# layer; a file may include only its own layer and those listed before it.
# A sub-folder ranks above its parent folder: the files of binary/ itself are
# the base its sub-folders share, and the sub-folders of binary/ stand in the
# order given here, each above the one before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$root/src}
layers=(core binary binary/machine binary/object binary/decode binary/dwarf binary/region
        analysis analysis/perf analysis/trips report main)

rank=-1
rank_of() {  # sets rank to the rank of the longest layer that prefixes the path
  local path=$1 i
  rank=-1
  for i in "${!layers[@]}"; do
    case "$path" in "${layers[$i]}"/*) rank=$i ;; esac
  done
}

status=0
cd "$src"
files=()
while IFS= read -r -d '' file; do files+=("$file"); done \
  < <(find . \( -name '*.h' -o -name '*.cc' \) -print0 | sed -z 's#^\./##')
# The quoted includes of every file, read in one pass.
declare -A includes=()
while IFS= read -r line; do
  file=${line%%:*} inc=${line#*\"}
  includes[$file]+="${inc%\"}"$'\n'
done < <(printf '%s\0' "${files[@]}" |
         xargs -0 grep -H -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' || true)
for file in "${files[@]}"; do
  rank_of "$file"
  own=$rank
  if [ "$own" -lt 0 ]; then
    echo "$file: not in a layer (${layers[*]})"; status=1; continue
  fi
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    rank_of "$inc"
    [ "$rank" -lt 0 ] && continue  # a dependency's header
    if [ "$rank" -gt "$own" ]; then
      echo "src/$file includes \"$inc\", a layer above its own"; status=1
    fi
  done <<<"${includes[$file]:-}"
done
exit $status
