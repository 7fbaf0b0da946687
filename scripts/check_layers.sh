#!/usr/bin/env bash
# scripts/check_layers.sh [SRC_DIR]: fails when an #include or a library link
# in src/ (or in SRC_DIR, a tree laid out like it) points up the layers. Each
# folder is one layer; a file may include only its own layer and those listed
# before it, and the library of a folder (qelt_library in its CMakeLists.txt)
# may link only those. A file belongs to the longest layer that holds it, and
# the layers rank in the order given here. Most sub-folders rank above their
# parent folder: the files of binary/ itself are the base its sub-folders
# share, and the sub-folders of binary/ stand in the order given, each above
# the one before. main/run, the run of one analysis, ranks below main, the
# command line that uses it. A folder's
# INTERFACE library (qelt_binary) stands for all of it and ranks with its
# highest sub-folder. Two files that include each other's unit (a header
# and its source are one unit) fail too, within a layer as well: the record
# they share belongs in a header below both. And LLVM's DWARF reader is
# linked only from binary/dwarf up: the object layer opens files, dwarf/
# reads their debug information. A source with a header of its own name
# beside it includes that header first, so that compiling the source checks
# that the header stands alone. A file may not declare ahead (`struct X;`) a
# record that only a layer above it defines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src=${1:-$root/src}
layers=(core binary binary/machine binary/object binary/decode binary/dwarf binary/region
        analysis analysis/perf analysis/findings analysis/trips analysis/compare report main/run main)
# LLVM components a folder below the named layer may not link.
declare -A llvm_floor=([DebugInfoDWARF]=binary/dwarf)

rank=-1
rank_of() {  # sets rank to the rank of the longest layer that prefixes the path
  local path=$1 i longest=0
  rank=-1
  for i in "${!layers[@]}"; do
    case "$path" in
      "${layers[$i]}"/*) if [ "${#layers[$i]}" -gt "$longest" ]; then rank=$i longest=${#layers[$i]}; fi ;;
    esac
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

# The links: the rank of every library a folder's CMakeLists.txt defines, then
# the DEPS of each qelt_library call (CMake comments dropped, calls flattened).
declare -A lib_rank=() lib_list=()
calls=()
while IFS= read -r -d '' list; do
  dir=${list%CMakeLists.txt}
  rank_of "$dir"
  own=$rank
  [ "$own" -lt 0 ] && continue
  flat=$(sed 's/#.*//' "$list" | tr '\n' ' ')
  while IFS= read -r call; do
    [ -n "$call" ] || continue
    read -r name _ <<<"${call#qelt_library(}"
    lib_rank[$name]=$own lib_list[$name]=$list
    calls+=("$call")
  done < <(grep -o 'qelt_library([^)]*)' <<<"$flat" || true)
  while IFS= read -r call; do
    [ -n "$call" ] || continue
    read -r name _ <<<"${call#add_library(}"
    top=$own
    for i in "${!layers[@]}"; do
      case "${layers[$i]}/" in "$dir"*) [ "$i" -gt "$top" ] && top=$i ;; esac
    done
    lib_rank[$name]=$top
  done < <(grep -o 'add_library([^ )]* INTERFACE)' <<<"$flat" || true)
  # The LLVM components of its qelt_llvm_components calls.
  while IFS= read -r call; do
    [ -n "$call" ] || continue
    read -r name comps <<<"${call#qelt_llvm_components(}"
    for comp in ${comps%)}; do
      floor=${llvm_floor[$comp]:-}
      [ -n "$floor" ] || continue
      rank_of "$floor/"
      if [ "$own" -lt "$rank" ]; then
        echo "src/$list: $name links LLVM's $comp, which only $floor and above may"; status=1
      fi
    done
  done < <(grep -o 'qelt_llvm_components([^)]*)' <<<"$flat" || true)
done < <(find . -name CMakeLists.txt -print0 | sed -z 's#^\./##')
for call in "${calls[@]}"; do
  read -r name _ <<<"${call#qelt_library(}"
  deps=${call#*DEPS}
  [ "$deps" = "$call" ] && continue
  for dep in ${deps%)}; do
    r=${lib_rank[$dep]:-}
    [ -n "$r" ] || continue  # a dependency's library
    if [ "$r" -gt "${lib_rank[$name]}" ]; then
      echo "src/${lib_list[$name]}: $name links $dep, a layer above its own"; status=1
    fi
  done
done
# Records declared ahead of a layer above: `struct X;` (or `class X;`) at
# the top level of a file whose layer ranks below every file that defines X.
# Such a record reaches down only through a pointer the include check cannot
# see; what a lower layer keeps of a higher one belongs in a record of the
# higher layer. The definitions and declarations of every file, read in one
# pass each.
declare -A def_rank=() def_file=()
while IFS=: read -r file _ line; do
  name=${line#* } name=${name%%[ :\{]*}
  [ -n "$name" ] || continue
  rank_of "$file"
  if [ -z "${def_rank[$name]:-}" ] || [ "$rank" -lt "${def_rank[$name]}" ]; then
    def_rank[$name]=$rank def_file[$name]=$file
  fi
done < <(printf '%s\0' "${files[@]}" |
         xargs -0 grep -H -n -E '^(struct|class) [A-Za-z_][A-Za-z_0-9]*([^A-Za-z_0-9;].*)?$' || true)
while IFS=: read -r file _ line; do
  name=${line#* } name=${name%;}
  r=${def_rank[$name]:-}
  [ -n "$r" ] || continue  # a dependency's record
  rank_of "$file"
  if [ "$r" -gt "$rank" ]; then
    echo "src/$file declares ${line%% *} $name, which src/${def_file[$name]} defines in a layer above its own"
    status=1
  fi
done < <(printf '%s\0' "${files[@]}" |
         xargs -0 grep -H -n -E '^(struct|class) [A-Za-z_][A-Za-z_0-9]*;' || true)

# Units that include each other: "a.h" or "a.cc" includes "b.h", and "b.h"
# or "b.cc" includes "a.h". Each pair is reported once.
declare -A unit_edge=()
for file in "${files[@]}"; do
  unit=${file%.*}
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    case "$inc" in *.h) ;; *) continue ;; esac
    [ "${inc%.h}" = "$unit" ] || unit_edge["$unit>${inc%.h}"]=1
  done <<<"${includes[$file]:-}"
done
for edge in "${!unit_edge[@]}"; do
  unit=${edge%%>*} other=${edge#*>}
  [[ "$unit" < "$other" ]] || continue
  if [ -n "${unit_edge["$other>$unit"]:-}" ]; then
    echo "src/$unit and src/$other include each other"; status=1
  fi
done
# Each source's own header comes first: the first quoted include of every
# source, read in one pass.
while IFS=$'\t' read -r file first; do
  header=${file%.cc}.h
  [ -e "$header" ] || continue
  if [ -z "$first" ]; then
    echo "src/$file does not include its own header \"$header\""; status=1
  elif [ "$first" != "$header" ]; then
    echo "src/$file includes \"${first}\" before its own header \"$header\""; status=1
  fi
done < <(printf '%s\0' "${files[@]}" | grep -z '\.cc$' |
         xargs -0 awk 'FNR == 1 { if (name != "" && !done) print name "\t"; name = FILENAME; done = 0 }
                       !done && /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
                         split($0, q, "\""); print FILENAME "\t" q[2]; done = 1 }
                       END { if (name != "" && !done) print name "\t" }')

exit $status
