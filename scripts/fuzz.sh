#!/usr/bin/env bash
# Replays each fuzz target's committed corpus, then fuzzes it for SECONDS (default 60).
# Prints "pass NAME" or "fail NAME" per target, in target order.
#   scripts/fuzz.sh [SECONDS] [--jobs N] [--only NAME] [--timeout S]
# --jobs runs N targets at once (default 1); --only fuzzes one target; --timeout is the time one
# input may take before it counts as a hang (default 60 s: an input takes milliseconds, so only a
# hang reaches it, however busy the machine). A target fails on a crash, a leak, a sanitizer report
# or a hang, never because it ran slowly.
# Long runs keep what they find in build/fuzz-work/NAME (corpus, artifacts, log).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
jobs=1
only=
timeout=60
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    *) seconds="$1"; shift ;;
  esac
done
bin=$root/build/linux-asan/fuzz
work=$root/build/fuzz-work

fuzz_one() {
  local target=$1 name corpus
  name=$(basename "$target" _fuzzer)
  corpus=$root/tests/fuzz/corpus/$name
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/$name/corpus/" 2>/dev/null
  local status=0
  "$target" -max_total_time="$seconds" -timeout="$timeout" -timeout_exitcode=70 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$work/$name/log" 2>&1 ||
    status=$?
  if [ "$status" -eq 0 ]; then
    echo "pass $name" >"$work/$name/verdict"
  elif [ "$status" -eq 70 ]; then
    { echo "fail $name (hung: an input ran past ${timeout} s; see $work/$name/log)"; tail -n 30 "$work/$name/log"; } \
      >"$work/$name/verdict"
  else
    { echo "fail $name (see $work/$name/log)"; tail -n 30 "$work/$name/log"; } >"$work/$name/verdict"
  fi
}

targets=()
for target in "$bin"/*_fuzzer; do
  [ -x "$target" ] || continue
  [ -n "$only" ] && [ "$(basename "$target" _fuzzer)" != "$only" ] && continue
  targets+=("$target")
done

running=0
for target in "${targets[@]}"; do
  rm -f "$work/$(basename "$target" _fuzzer)/verdict"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzzer)
  cat "$work/$name/verdict" 2>/dev/null || echo "fail $name (no verdict)"
done
