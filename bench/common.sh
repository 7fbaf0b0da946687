# Shared by the benchmark scripts: a scratch directory removed on exit, and
# `run NAME CMD...`, which keeps the command's output in $tmp/NAME.out and its
# wall seconds and peak RSS in kilobytes ("%e %M" of GNU time) in $tmp/NAME.time.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
command -v /usr/bin/time >/dev/null || { echo "GNU time is needed: apt-get install time" >&2; exit 2; }

run() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$tmp/$name.time" "$@" >"$tmp/$name.out"
}
