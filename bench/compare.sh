#!/usr/bin/env bash
# Benchmark of a whole comparison, phase by phase: the engine against the reference implementation
# on the same input, with their ratio, the engine's peak memory and whether the tables agree.
# Not a test: run it by hand. It builds its own folder (build/bench/build), fetches the MSVC-built
# npm pair into build/bench (never committed) and prints the figures, among them the share of its
# work budget each similarity pass used.
#
#   bench/compare.sh [--cap SECONDS] [--rounds N] [--decoder builtin|zydis]
#
# --cap bounds each reference pass (default 300 s); a capped pass is extrapolated from the share
# of the first module it completed, and its tables are then not compared. The engine's phases run
# --rounds times (default 5) and report their medians; its whole comparison through the exports,
# the first work of the process, is reported on its own line.
set -euo pipefail
cd "$(dirname "$0")/.."

cap=300
rounds=5
decoder=builtin
while [ $# -gt 0 ]; do
  case "$1" in
    --cap) cap="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --decoder) decoder="$2"; shift 2 ;;
    *) echo "usage: bench/compare.sh [--cap SECONDS] [--rounds N] [--decoder builtin|zydis]" >&2; exit 2 ;;
  esac
done

work=build/bench
build="$work/build"
mkdir -p "$work"
cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j2 --target compare_bench >/dev/null
harness="$build/bench/compare_bench"

# The 32-bit MSVC-built native modules of two consecutive releases.
npm_paths=$(bench/fetch_npm_pair.sh)
mapfile -t npm_pair <<<"$npm_paths"

# The i686 mingw runtime, built with the posix and with the win32 thread model.
runtime() { ls -d /usr/lib/gcc/i686-w64-mingw32/*-"$1" 2>/dev/null | head -n 1; }
posix=$(runtime posix)
win32=$(runtime win32)

pairs=(
  "$posix/libstdc++-6.dll" "$win32/libstdc++-6.dll"
  "$posix/libgfortran-5.dll" "$win32/libgfortran-5.dll"
  "$posix/libgomp-1.dll" "$win32/libgomp-1.dll"
  "$posix/libstdc++-6.dll" "$posix/libgfortran-5.dll"
  "${npm_pair[0]}" "${npm_pair[1]}"
)

status=0
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  echo
  "$harness" "${pairs[i]}" "${pairs[i + 1]}" --cap "$cap" --rounds "$rounds" --decoder "$decoder" || status=1
done
exit $status
