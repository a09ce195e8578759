#!/usr/bin/env bash
# Starts VarBekEr.exe under wine64 as a user would, drives it from outside with xdotool through a
# whole compare of the sample pair (type both paths, press Compare, pick the first matched function)
# and saves a screenshot of the screen to docs/workbench.png.
# Usage: scripts/screenshot-workbench.sh [BUILD_DIR]   (default build/win64; it is built if needed)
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

(cd "$build/bin" && exec timeout 120 "$wine" VarBekEr.exe) &
program=$!
trap 'kill "$program" 2>/dev/null || true' EXIT

window=
for _ in $(seq 1 150); do
  window=$(xdotool search --name '^VarBekEr$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "screenshot-workbench: the window did not appear" >&2; exit 1; }
sleep 1
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"

# The first file box has the focus; the tab order is box, chooser, box, chooser, Compare.
xdotool type --delay 15 "$v1"
xdotool key Tab Tab
xdotool type --delay 15 "$v2"
xdotool key Tab Tab space
sleep 4

# Select the first row of the "matched" list so the lower pane shows the pair.
xdotool mousemove --window "$window" 60 156 click 1
sleep 1
import -window root docs/workbench.png
echo "saved docs/workbench.png"

# Leave as a user does, through File > Exit.
xdotool key alt+f e
wait "$program" 2>/dev/null || true
trap - EXIT
