#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when any is missing. Idempotent: with everything present it only asks dpkg
# and returns.
#   cmake ninja-build                 the build
#   clang-22 lld-22 llvm-22-dev       compiler, linker, LLVM's libraries and tools
#                                     (llvm-mc-22, yaml2obj and llvm-objdump-22 for
#                                     fixtures and benchmarks)
#   libclang-rt-22-dev                sanitizer and libFuzzer runtimes (scripts/test)
#   g++-12                            gcc-built fixtures, tools/qelt-ir's gcc test
#   binutils                          GNU objcopy: the old .zdebug_* compression of fixtures
#   libabsl-dev libfmt-dev            Abseil and {fmt}
#   libzstd-dev zlib1g-dev            compressed sections and the bundle (through LLVM)
#   libgtest-dev libgmock-dev         the tests
#   python3                           tools/qelt-ir and benchmark scripts
#   time                              GNU time for the benchmark scripts
set -euo pipefail
packages=(cmake ninja-build clang-22 lld-22 llvm-22-dev libclang-rt-22-dev g++-12 binutils
          libabsl-dev libfmt-dev libzstd-dev zlib1g-dev libgtest-dev libgmock-dev
          python3 time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
