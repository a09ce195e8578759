#!/usr/bin/env bash
# Compares the sample pair in VarBekEr.exe under wine64, driven from outside with xdotool, selects
# the first "levenshtein" pair and saves the screen once per listing mode of the lower pane:
# docs/inspection-normal.png, -noaddr.png, -hex.png and -masked.png.
# Usage: scripts/screenshot-inspection.sh [BUILD_DIR]   (default build/win64; it is built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win64}
if [ "${VARBEK_IN_WINE:-}" != 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake --preset win64 -B "$build" >/dev/null
  cmake --build "$build" -j2 --target VarBekEr varbek sample_pair >/dev/null
  VARBEK_IN_WINE=1 exec scripts/with-wine.sh "$0" "$build"
fi

winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }
v1=$(winpath "$build/tests/fixtures/sample/sample_v1.dll")
v2=$(winpath "$build/tests/fixtures/sample/sample_v2.dll")
wine=/usr/lib/wine/wine64

(cd "$build/bin" && exec timeout 180 "$wine" VarBekEr.exe) &
program=$!
trap 'kill "$program" 2>/dev/null || true' EXIT

window=
for _ in $(seq 1 150); do
  window=$(xdotool search --name '^VarBekEr$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "screenshot-inspection: the window did not appear" >&2; exit 1; }
sleep 1
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"

# The first file box has the focus; the tab order is box, chooser, box, chooser, Compare.
xdotool type --delay 15 "$v1"
xdotool key Tab Tab
xdotool type --delay 15 "$v2"
xdotool key Tab Tab space
sleep 4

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
xdotool key alt+f e
wait "$program" 2>/dev/null || true
trap - EXIT
