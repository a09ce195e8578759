#!/usr/bin/env bash
# Sets up, builds the engine and the command-line front end, builds the sample pair and compares it.
# Usage: scripts/run.sh [FILE1 FILE2 [varbek-diff options]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The build is quiet unless it fails; then its output says why.
if ! { cmake --preset linux && cmake --build --preset linux --target varbek-diff sample_pair; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run: the build failed" >&2
  exit 1
fi
program=build/linux/cli/varbek-diff
if [ $# -eq 0 ]; then
  "$program" build/linux/tests/fixtures/sample/sample_v1.dll build/linux/tests/fixtures/sample/sample_v2.dll
else
  "$program" "$@"
fi
