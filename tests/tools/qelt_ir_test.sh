#!/usr/bin/env bash
# End-to-end cases of tools/qelt-ir with clang and gcc:
#   qelt_ir_test.sh QELT_IR CLANGXX GXX SOURCE_DIR
set -uo pipefail
ir=$1 clangxx=$2 gxx=$3 src=$4/spill.cc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
passed=0 failed=0

# check NAME EXPECTED_STATUS STDOUT_REGEX STDERR_REGEX -- COMMAND...
check() {
  local name=$1 want=$2 out_re=$3 err_re=$4; shift 5
  "$@" >out.txt 2>err.txt
  local got=$? ok=1
  [ "$got" -eq "$want" ] || { echo "$name: status $got, expected $want"; ok=0; }
  [ -z "$out_re" ] || grep -Eq -- "$out_re" out.txt || { echo "$name: stdout lacks /$out_re/"; ok=0; }
  [ -z "$err_re" ] || grep -Eq -- "$err_re" err.txt || { echo "$name: stderr lacks /$err_re/"; ok=0; }
  # The compile goes to /dev/null: no object, dump or temporary file appears.
  local left
  left=$(ls -A | grep -v -x -e out.txt -e err.txt -e bad.cc)
  [ -z "$left" ] || { echo "$name: left files behind: $left"; ok=0; }
  if [ $ok -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); sed 's/^/  | /' err.txt | head -20; fi
}

mangled=_Z8pressurePKll
# After allocation: physical registers and stack slots for the spills.
check clang_after 0 '^# Machine code for function _Z8pressurePKll' '' -- \
  "$ir" "$mangled" -- "$clangxx" -O2 -c "$src" -o spill.o
grep -q '%stack\.' out.txt && grep -q '\$r[a-z0-9]*' out.txt && ! grep -Eq '%[0-9]+:gr' out.txt ||
  { echo "clang_after: expected physical registers and stack slots"; failed=$((failed + 1)); }
grep -q '_ZN2ns5twiceEi' out.txt && { echo "clang_after: another function printed"; failed=$((failed + 1)); }
# Before allocation: virtual registers.
check clang_pre 0 '%[0-9]+:gr(32|64)' '' -- "$ir" --pre "$mangled" -- "$clangxx" -O2 -c "$src" -o spill.o
check clang_O0 0 '^# Machine code for function _ZN2ns5twiceEi' '' -- \
  "$ir" _ZN2ns5twiceEi -- "$clangxx" -O0 -c "$src"
check gcc_after 0 '^;; Function pressure \(_Z8pressurePKll' '' -- \
  "$ir" "$mangled" -- "$gxx" -O2 -c "$src" -o spill.o
grep -Eq '\(reg(/[a-z]+)*:[A-Z0-9]+ [0-9]+ [a-z]' out.txt && ! grep -q ';; Function ns::twice' out.txt ||
  { echo "gcc_after: expected hard registers of one function"; failed=$((failed + 1)); }
check gcc_pre 0 '\(reg(/[a-z]+)*:[A-Z0-9]+ (7[6-9]|[89][0-9]|[1-9][0-9]{2,})[] )]' '' -- \
  "$ir" --pre "$mangled" -- "$gxx" -O2 -c "$src" -o spill.o
check gcc_plain_name 0 '^;; Function ns::twice' '' -- "$ir" ns::twice -- "$gxx" -O2 -c "$src"

# Errors.
check missing_function 1 '' '^tools/qelt-ir: no function nosuch in the output$' -- \
  "$ir" nosuch -- "$clangxx" -O2 -c "$src"
printf 'int f( {\n' >bad.cc
check failing_compile_clang 1 '' 'error' -- "$ir" f -- "$clangxx" -c bad.cc
check failing_compile_gcc 1 '' 'error' -- "$ir" f -- "$gxx" -c bad.cc
rm -f bad.cc
check no_separator 2 '' "no '--'" -- "$ir" f "$clangxx" -c "$src"
check no_compiler 2 '' 'no compiler' -- "$ir" f --
check unknown_option 2 '' 'unknown option --post' -- "$ir" --post f -- "$clangxx" -c "$src"
check not_a_compiler 2 '' 'not clang or gcc' -- "$ir" f -- /bin/echo -c "$src"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
