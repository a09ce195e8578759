#!/usr/bin/env bash
# Sets up, builds the engine and the command-line front end, builds the sample pair and compares it.
# Usage: scripts/run.sh [FILE1 FILE2 [varbek-diff options]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux --target varbek-diff sample_pair >/dev/null
if [ $# -eq 0 ]; then
  exec build/linux/cli/varbek-diff build/linux/tests/fixtures/sample/sample_v1.dll build/linux/tests/fixtures/sample/sample_v2.dll
fi
exec build/linux/cli/varbek-diff "$@"
