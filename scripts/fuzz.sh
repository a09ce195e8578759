#!/usr/bin/env bash
# Replays each fuzz target's committed corpus, then fuzzes it for SECONDS (default 60).
# Prints "pass NAME" or "fail NAME" per target. Usage: scripts/fuzz.sh [SECONDS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
bin=$root/build/linux-asan/fuzz
work=$root/build/fuzz-work
for target in "$bin"/*_fuzzer; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzzer)
  corpus=$root/tests/fuzz/corpus/$name
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/$name/corpus/" 2>/dev/null
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 \
       -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$work/$name/log" 2>&1; then
    echo "pass $name"
  else
    echo "fail $name (see $work/$name/log)"; tail -n 30 "$work/$name/log"
  fi
done
