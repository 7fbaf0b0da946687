# Shared by the benchmark scripts. Each is run as
#   bench/NAME.sh BUILD_DIR [ARGS...]
# and sources this file, which gives it
#   $build            the build directory (the first argument),
#   $tmp              a scratch directory, removed on exit,
#   program TARGET    builds TARGET in $build and prints the path of its program,
#   run NAME CMD...   runs CMD with its output kept in $tmp/NAME.out and its wall
#                     seconds and peak RSS in kilobytes ("%e %M" of GNU time) in
#                     $tmp/NAME.time; the command's exit status is run's,
#   run_cpu NAME CMD...  the same, with the user and system CPU seconds after
#                     the wall seconds and peak ("%e %M %U %S"),
#   field NAME KEY    the value of the last KEY=VALUE in $tmp/NAME.out,
#   wall NAME         the wall seconds of run NAME,
#   peak_mb NAME      its peak RSS in megabytes, whole,
#   cpu_s NAME        the CPU seconds (user + system) of a run_cpu run,
#   whole_llvm_so OUT links the every-symbol shared object at OUT: every LLVM 22
#                     static component archive linked whole (about 67 MB of
#                     code, 129k function symbols, some DWARF; a second's work).
build=${1:?usage: $0 BUILD_DIR [ARGS...]}
[ -f "$build/build.ninja" ] || { echo "$0: $build is not a configured build directory" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "GNU time is needed: apt-get install time" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

program() {
  ninja -C "$build" "$1" >/dev/null
  if [ -x "$build/bench/$1" ]; then echo "$build/bench/$1"; else echo "$build/$1"; fi
}

run() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$tmp/$name.time" "$@" >"$tmp/$name.out"
}

run_cpu() {
  local name=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$tmp/$name.time" "$@" >"$tmp/$name.out"
}

field() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" "$tmp/$1.out" | tail -1; }

# GNU time writes a line about a non-zero exit status before its figures.
wall() { tail -1 "$tmp/$1.time" | cut -d' ' -f1; }

peak_mb() { printf '%.0f' "$(echo "$(tail -1 "$tmp/$1.time" | cut -d' ' -f2) / 1024" | bc -l)"; }

cpu_s() { tail -1 "$tmp/$1.time" | awk '{ printf "%.2f", $3 + $4 }'; }

# Archives left out: the monolithic libLLVM.a (a copy of all the others) and
# the test, exegesis, TableGen and ORC-debugging libraries. The object is
# never loaded, so undefined references are let through.
whole_llvm_so() {
  # shellcheck disable=SC2046
  ld.lld-22 -shared -o "$1" --whole-archive \
    $(ls /usr/lib/llvm-22/lib/libLLVM*.a | grep -v -E 'libLLVM\.a$|Testing|Exegesis|gtest|TableGen|OrcDebugging') \
    --no-whole-archive --allow-shlib-undefined -z undefs
}
