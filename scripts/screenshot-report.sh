#!/usr/bin/env bash
# Writes docs/report.png: the HTML report of the sample pair as headless Chromium shows it, with a
# levenshtein pair opened. It is the browser test's own last step, pointed at docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux --target varbek-diff sample_pair >/dev/null
tests/html/run_browser_test.sh build/linux/cli/varbek-diff build/linux/tests/fixtures/sample docs/report.png
