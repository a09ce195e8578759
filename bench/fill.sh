#!/usr/bin/env bash
# Benchmark of the program's whole compare run under wine64 against the engine's analysis of the
# same pair: builds the win64 program code and its harness (bench/fill_bench.cpp),
# fetches the MSVC-built npm pair into build/bench (never committed), and prints, for each round,
# the analysis time, the whole run from the Compare click to the "Compare" caption, and their
# ratio, then the medians over the rounds. Each round is a new process: the first filling of a
# process is what a user meets. Not a test: run it by hand. The machine's other load shows in the
# figures; compare medians of several rounds.
#
#   bench/fill.sh [--rounds N] [FILE1 FILE2]     (default: 3 rounds of the npm pair)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
if [ "${1:-}" = --rounds ]; then
  rounds=$2
  shift 2
fi
build=build/win64
if [ "${VARBEK_IN_WINE:-}" != 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake --preset win64 >/dev/null
  cmake --build "$build" -j2 --target fill_bench varbek >/dev/null
  if [ $# -eq 0 ]; then
    mapfile -t pair < <(bench/fetch_npm_pair.sh)
    set -- "${pair[0]}" "${pair[1]}"
  fi
  VARBEK_IN_WINE=1 VARBEK_FILL_ROUNDS=$rounds exec scripts/with-wine.sh "$0" "$@"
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
results=()
for round in $(seq 1 "${VARBEK_FILL_ROUNDS:-3}"); do
  echo "round $round"
  out=$(timeout 900 /usr/lib/wine/wine64 fill_bench.exe "$file1" "$file2")
  echo "$out" | grep -v '^result:' | sed 's/^/  /'
  results+=("$(echo "$out" | sed -n 's/^result: //p')")
done
median() {
  printf '%s\n' "${results[@]}" | sed -n "s/.*$1=\([0-9.]*\).*/\1/p" | sort -n |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
analysis=$(median analysis)
whole=$(median whole)
awk -v a="$analysis" -v w="$whole" -v n="${#results[@]}" 'BEGIN {
  printf "median of %d rounds: analysis %.3f s, whole run %.3f s, ratio %.2f; goal (below 2 x analysis + 1.5 s = %.3f s) %s\n",
         n, a, w, w / a, 2 * a + 1.5, w < 2 * a + 1.5 ? "met" : "not met"
}'
