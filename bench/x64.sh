#!/usr/bin/env bash
# PE32+ modules: the engine's whole comparison of x64 pairs (the x64 build of the MSVC-built npm pair
# and the x86_64 mingw runtime), its peak memory, and its time as a share of one Zydis decode pass
# of both modules' code sections in the same process. Not a test: run it by hand.
#   bench/x64.sh [--rounds N]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "usage: bench/x64.sh [--rounds N]" >&2; exit 2 ;;
  esac
done

work=build/bench
build="$work/build"
mkdir -p "$work"
cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j2 --target compare_bench >/dev/null
mapfile -t npm_pair < <(bench/fetch_npm_pair.sh x64)
runtime() { ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-"$1" 2>/dev/null | head -n 1; }

pairs=(
  "${npm_pair[0]}" "${npm_pair[1]}"
  "$(runtime posix)/libstdc++-6.dll" "$(runtime win32)/libstdc++-6.dll"
)
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  echo
  "$build/bench/compare_bench" "${pairs[i]}" "${pairs[i + 1]}" --engine-only --rounds "$rounds"
done
