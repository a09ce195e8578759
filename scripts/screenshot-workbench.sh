#!/usr/bin/env bash
# Starts VarBekEr.exe under wine64 as a user would, drives it from outside with xdotool through a
# whole compare of the sample pair (type both paths, press Compare, pick the first matched function)
# and saves a screenshot of the screen to docs/workbench.png.
# Usage: scripts/screenshot-workbench.sh [BUILD_DIR]   (default build/win64; it is built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/screenshot-common.sh
screenshot_start screenshot-workbench 120 "$@"

# Select the first row of the "matched" list so the lower pane shows the pair.
xdotool mousemove --window "$window" 60 156 click 1
sleep 1
import -window root docs/workbench.png
echo "saved docs/workbench.png"

screenshot_exit
