#!/usr/bin/env bash
# Installs the npm package the HTML report's browser test drives Chromium with (playwright-core,
# pinned to a release that runs on Debian's nodejs 18) into build/browser-test, once. It uses the
# system's chromium and downloads no browser of its own. Never committed; the test skips, saying
# why, when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
version=1.57.0
dir=build/browser-test
installed=$(node -p "require('./$dir/node_modules/playwright-core/package.json').version" 2>/dev/null || true)
if [ "$installed" = "$version" ]; then
  echo "setup-browser-test: playwright-core $version present"
  exit 0
fi
mkdir -p "$dir"
# No browser download: playwright-core never fetches one, and this keeps it that way.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix "$dir" --no-save --no-audit --no-fund --silent \
  "playwright-core@$version" >/dev/null
echo "setup-browser-test: installed playwright-core $version"
