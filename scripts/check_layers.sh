#!/usr/bin/env bash
# Fails when an #include in src/ points up the layers. Each folder is one
# layer; a file may include only its own layer and those listed before it.
# A sub-folder ranks above its parent folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
layers=(core binary analysis analysis/perf analysis/trips report main)

rank_of() {  # the rank of the longest layer that prefixes the path
  local path=$1 best=-1 i
  for i in "${!layers[@]}"; do
    case "$path" in "${layers[$i]}"/*) best=$i ;; esac
  done
  echo "$best"
}

status=0
cd "$root/src"
while IFS= read -r -d '' file; do
  own=$(rank_of "$file")
  if [ "$own" -lt 0 ]; then
    echo "$file: not in a layer (${layers[*]})"; status=1; continue
  fi
  while IFS= read -r inc; do
    r=$(rank_of "$inc")
    [ "$r" -lt 0 ] && continue  # a dependency's header
    if [ "$r" -gt "$own" ]; then
      echo "src/$file includes \"$inc\", a layer above its own"; status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . \( -name '*.h' -o -name '*.cc' \) -print0 | sed -z 's#^\./##')
exit $status
