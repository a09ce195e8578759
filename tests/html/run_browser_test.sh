#!/usr/bin/env bash
# Runs report_browser_test.js when node is there; exit 77 (a skip for ctest) with the reason when not.
# usage: run_browser_test.sh PROGRAM SAMPLE_DIR SCREENSHOT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null; then
  echo "SKIP: node is not installed (Debian package nodejs; scripts/setup.sh installs it)"
  exit 77
fi
export VARBEK_NODE_MODULES=${VARBEK_NODE_MODULES:-$here/../../build/browser-test/node_modules}
exec timeout 180 node "$here/report_browser_test.js" "$@"
