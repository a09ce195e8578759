#!/usr/bin/env bash
# Benchmark of the program's compare runs under wine64 against the engine's analysis of the same
# pair: builds the win64 program, its engine and the harness (bench/fill_bench.cpp), fetches the
# MSVC-built npm pair into build/bench (never committed), and for each round starts the program and
# drives it from the harness: the first Compare of the pair, a second Compare of it over the shown
# result, the sample pair over the shown result (what dropping the old result costs), and the close
# with the result shown; every 50 ms the harness asks the window for the Compare button's caption.
# Then the medians over the rounds against the goals. Not a test: run it by hand. The machine's other
# load shows in the figures; compare medians of several rounds.
#
#   bench/fill.sh [--rounds N] [--ia32] [--program PATH] [FILE1 FILE2]
#       default: 3 rounds of the x64 npm pair; --ia32 the 32-bit one; --program another build of the
#       program (its engine beside it) to measure against the same harness.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
arch=x64
program=
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --ia32) arch=ia32; shift ;;
    --program) program=$2; shift 2 ;;
    *) break ;;
  esac
done
build=build/win64
if [ "${VARBEK_IN_WINE:-}" != 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake --preset win64 >/dev/null
  cmake --build "$build" -j2 --target fill_bench varbek VarBekEr sample_pair >/dev/null
  if [ $# -eq 0 ]; then
    mapfile -t pair < <(bench/fetch_npm_pair.sh "$arch")
    set -- "${pair[0]}" "${pair[1]}"
  fi
  sample="$build/tests/fixtures/sample"
  if [ "$arch" = x64 ]; then small=("$sample/sample64_v1.dll" "$sample/sample64_v2.dll")
  else small=("$sample/sample_v1.dll" "$sample/sample_v2.dll"); fi
  [ -n "$program" ] || program="$build/bin/VarBekEr.exe"
  VARBEK_IN_WINE=1 VARBEK_FILL_ROUNDS=$rounds exec scripts/with-wine.sh "$0" "$program" "$1" "$2" "${small[@]}"
fi

winpath() {
  local p
  p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  echo "Z:${p//\//\\}"
}
echo "program: $1"
echo "pair: $2 $3"
args=()
for f in "$@"; do args+=("$(winpath "$f")"); done
# The harness loads the engine beside the program it drives.
cp "$build/bin/fill_bench.exe" "$(dirname "$1")/" 2>/dev/null || true
cd "$(dirname "$1")"
results=()
for round in $(seq 1 "${VARBEK_FILL_ROUNDS:-3}"); do
  echo "round $round"
  out=$(timeout 1800 /usr/lib/wine/wine64 fill_bench.exe "${args[@]}")
  echo "$out" | grep -v '^result:' | sed 's/^/  /'
  results+=("$(echo "$out" | sed -n 's/^result: //p')")
done
median() {
  printf '%s\n' "${results[@]}" | sed -n "s/.* $1=\([0-9.-]*\).*/\1/p; s/^$1=\([0-9.-]*\).*/\1/p" | sort -n |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
awk -v a="$(median analysis)" -v w="$(median whole)" -v s="$(median second)" -v d="$(median drop)" \
    -v c="$(median close)" -v r="$(median answer)" -v n="${#results[@]}" 'BEGIN {
  goal = 2 * a + 1.5
  printf "median of %d rounds: analysis %.3f s; goal for a run below 2 x analysis + 1.5 s = %.3f s\n", n, a, goal
  printf "  first Compare %.3f s: %s\n", w, w < goal ? "met" : "not met"
  printf "  second Compare over the shown result %.3f s: %s; dropping the old result %.3f s (goal 0.5 s): %s\n",
         s, s < goal ? "met" : "not met", d, d <= 0.5 ? "met" : "not met"
  printf "  close with the result shown %.3f s (goal 1 s): %s\n", c, c <= 1 ? "met" : "not met"
  printf "  longest wait for the window to answer %.3f s (goal 0.5 s): %s\n", r, r <= 0.5 ? "met" : "not met"
}'
