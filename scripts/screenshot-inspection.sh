#!/usr/bin/env bash
# Compares the sample pair in VarBekEr.exe under wine64, driven from outside with xdotool, selects
# the first "levenshtein" pair and saves the screen once per listing mode of the lower pane:
# docs/inspection-normal.png, -noaddr.png, -hex.png and -masked.png.
# Usage: scripts/screenshot-inspection.sh [BUILD_DIR]   (default build/win64; it is built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/screenshot-common.sh
screenshot_start screenshot-inspection 180 "$@"

# The "levenshtein" list button, then the list's first row (window coordinates, default size).
xdotool mousemove --window "$window" 158 112 click 1
sleep 1
xdotool mousemove --window "$window" 60 156 click 1
sleep 1

# Lower Pane menu: Normal, Without Address, Hex Bytes, Without Address & Masked.
for mode in normal:n noaddr:w hex:h masked:m; do
  xdotool key alt+p "${mode#*:}"
  sleep 1.5
  # The screen, trimmed of the plain desktop round the window.
  import -window root png:- | convert png:- -fuzz 3% -trim +repage "docs/inspection-${mode%%:*}.png"
  echo "saved docs/inspection-${mode%%:*}.png"
done

xdotool key alt+p n
screenshot_exit
