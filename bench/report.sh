#!/usr/bin/env bash
# The HTML report of the large npm pair (about 62,000 functions a module): how long varbek-diff takes
# to write it, how large it is, and how soon headless Chromium paints it; with and without the
# listings of matched pairs, beside the JSON and CSV documents of the same pair.
# Needs scripts/setup.sh (chromium, playwright-core in build/browser-test) and the network once for
# the pair (bench/fetch_npm_pair.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t pair < <(bash bench/fetch_npm_pair.sh)
cmake --preset linux >/dev/null
cmake --build --preset linux --target varbek-diff >/dev/null
program=build/linux/cli/varbek-diff
out=build/bench/reports
mkdir -p "$out"

timed() {
  local what=$1; shift
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  printf '%-34s %6.2f s\n' "$what" "$(echo "$end - $start" | bc)"
}

echo "pair: ${pair[0]} / ${pair[1]}"
timed "text" "$program" --output "$out/npm.txt" "${pair[@]}"
timed "json" "$program" --format json --output "$out/npm.json" "${pair[@]}"
timed "csv" "$program" --format csv --output "$out/npm.csv" "${pair[@]}"
timed "text + html" "$program" --output "$out/npm.txt" --html "$out/npm.html" "${pair[@]}"
timed "text + html with matched listings" "$program" --output "$out/npm.txt" --html "$out/npm-matched.html" \
  --html-matched "${pair[@]}"
for file in "$out"/npm.txt "$out"/npm.json "$out"/npm.csv "$out"/npm.html "$out"/npm-matched.html; do
  printf '%-34s %6.1f MiB\n' "$(basename "$file")" "$(echo "$(stat -c %s "$file") / 1048576" | bc -l)"
done
VARBEK_NODE_MODULES=$PWD/build/browser-test/node_modules node bench/report_load.js "$out/npm.html" "$out/npm-matched.html"
