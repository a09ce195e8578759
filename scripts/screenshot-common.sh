# Sourced by the screenshot scripts from the project root. screenshot_start builds the program, runs
# the calling script again inside scripts/with-wine.sh (a private display and prefix, both stopped at
# the end), starts VarBekEr.exe, and compares the sample pair by typing both paths and pressing
# Compare. It leaves $build, $window and $program set; screenshot_exit leaves through File > Exit.

# Usage: screenshot_start NAME SECONDS "$@"   (NAME for messages, SECONDS the program's time limit)
screenshot_start() {
  local name=$1 limit=$2
  shift 2
  build=${1:-build/win64}
  if [ "${VARBEK_IN_WINE:-}" != 1 ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake --preset win64 -B "$build" >/dev/null
    cmake --build "$build" -j2 --target VarBekEr varbek sample_pair >/dev/null
    VARBEK_IN_WINE=1 exec scripts/with-wine.sh "$0" "$build"
  fi

  # SCREENSHOT_PAIR picks the build of the sample pair: sample (32-bit, the default) or sample64.
  local v1 v2 pair=${SCREENSHOT_PAIR:-sample}
  v1=$(screenshot_winpath "$build/tests/fixtures/sample/${pair}_v1.dll")
  v2=$(screenshot_winpath "$build/tests/fixtures/sample/${pair}_v2.dll")

  # The program runs from a folder of its own: the settings file beside it remembers the last
  # files and window place, and the pictures must not depend on an earlier run.
  local folder="$build/screenshot-program"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$build/bin/VarBekEr.exe" "$build/bin/varbek.dll" "$folder/"
  (cd "$folder" && exec timeout "$limit" /usr/lib/wine/wine64 VarBekEr.exe) &
  program=$!
  trap 'kill "$program" 2>/dev/null || true' EXIT

  window=
  for _ in $(seq 1 150); do
    window=$(xdotool search --name '^VarBekEr$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "$name: the window did not appear" >&2; exit 1; }
  sleep 1
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"

  # The first file box has the focus; the tab order is box, chooser, box, chooser, Compare.
  xdotool type --delay 15 "$v1"
  xdotool key Tab Tab
  xdotool type --delay 15 "$v2"
  xdotool key Tab Tab space
  sleep 4
}

# A host path as the program sees it under Wine (drive Z: is the host's root).
screenshot_winpath() {
  local p
  p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  echo "Z:${p//\//\\}"
}

screenshot_exit() {
  xdotool key alt+f e
  wait "$program" 2>/dev/null || true
  trap - EXIT
}
