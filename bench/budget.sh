#!/usr/bin/env bash
# The similarity pass's work budget: whole comparisons of the libstdc++ pair, the MSVC-built npm pair
# and generated pairs of 4,000 to 32,000 permuted functions (which the pass cannot prune and which
# run into the budget), timed side by side in one process. Prints each pair's time and its ratio to
# the libstdc++ pair, the share of the budget its similarity pass used, and the functions it left
# unsearched. Not a test: run it by hand.
#
#   bench/budget.sh [--rounds N] [--sizes N,N,...]
set -euo pipefail
cd "$(dirname "$0")/.."

work=build/bench
build="$work/build"
mkdir -p "$work"
cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j2 --target budget_bench >/dev/null

npm_paths=$(bench/fetch_npm_pair.sh)
mapfile -t npm_pair <<<"$npm_paths"
runtime() { ls -d /usr/lib/gcc/i686-w64-mingw32/*-"$1" 2>/dev/null | head -n 1; }

"$build/bench/budget_bench" "$(runtime posix)/libstdc++-6.dll" "$(runtime win32)/libstdc++-6.dll" \
  --npm "${npm_pair[0]}" "${npm_pair[1]}" "$@"
