#!/usr/bin/env bash
# Benchmark of the program's whole compare run under wine64 against the engine's analysis of the
# same pair: builds the win64 program code and its harness (tests/app/workbench/fill_bench.cpp),
# fetches the MSVC-built npm pair into build/bench (never committed), and prints the analysis time,
# the whole run from the Compare click to the "Compare" caption, and their ratio.
# Not a test: run it by hand.
#
#   bench/fill.sh [FILE1 FILE2]     (default: the npm pair)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win64
if [ "${VARBEK_IN_WINE:-}" != 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake --preset win64 >/dev/null
  cmake --build "$build" -j2 --target fill_bench varbek >/dev/null
  if [ $# -eq 0 ]; then
    mapfile -t pair < <(bench/fetch_npm_pair.sh)
    set -- "${pair[0]}" "${pair[1]}"
  fi
  VARBEK_IN_WINE=1 exec scripts/with-wine.sh "$0" "$@"
fi

winpath() {
  local p
  p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  echo "Z:${p//\//\\}"
}
echo "pair: $1 $2"
file1=$(winpath "$1")
file2=$(winpath "$2")
cd "$build/bin"
timeout 900 /usr/lib/wine/wine64 fill_bench.exe "$file1" "$file2"
