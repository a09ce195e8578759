#!/usr/bin/env bash
# Starts VarBekEr.exe under wine64 as a user would, drives it from outside with xdotool through a
# whole compare of the sample pair (type both paths, press Compare, pick the first matched function)
# and saves a screenshot of the screen to docs/workbench.png; with --x64 the same for the x64 build
# of the pair with the matched list sorted by size, largest first, saved to docs/workbench-x64.png.
# Usage: scripts/screenshot-workbench.sh [--x64] [BUILD_DIR]   (default build/win64; built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --x64 ]; then
  export SCREENSHOT_PAIR=sample64
  shift
fi
picture=docs/workbench.png
[ "${SCREENSHOT_PAIR:-sample}" = sample64 ] && picture=docs/workbench-x64.png
. scripts/screenshot-common.sh
screenshot_start screenshot-workbench 120 "$@"

# The x64 picture shows the list sorted by its "size" header, clicked twice: largest first.
if [ "${SCREENSHOT_PAIR:-sample}" = sample64 ]; then
  for _ in 1 2; do
    xdotool mousemove --window "$window" 110 142 mousedown 1
    sleep 0.2
    xdotool mouseup 1
    sleep 0.5
  done
fi
# Select the first row of the "matched" list so the lower pane shows the pair.
xdotool mousemove --window "$window" 60 156 click 1
sleep 1
import -window root "$picture"
echo "saved $picture"

screenshot_exit
