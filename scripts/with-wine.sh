#!/usr/bin/env bash
# Runs a command with a private Xvfb display and a private wine64 prefix (Wine's virtual desktop,
# no crash dialog), then stops both, also on failure. Usage: scripts/with-wine.sh COMMAND [ARG...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine=/usr/lib/wine/wine64
state=${VARBEK_WINE_DIR:-$root/build/wine}
mkdir -p "$state"

display=
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "with-wine: no free X display" >&2; exit 1; }

Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export WINEPREFIX="$state/prefix-$$"

keep=
cleanup() {
  [ -n "$keep" ] && { exec 9>&-; rm -f "$keep"; }
  WINEPREFIX="$WINEPREFIX" timeout 20 wineserver -k >/dev/null 2>&1
  WINEPREFIX="$WINEPREFIX" timeout 20 wineserver -w >/dev/null 2>&1
  kill "$xvfb_pid" >/dev/null 2>&1
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A template prefix is made once and copied: creating one takes seconds, a copy a second.
template="$state/template"
if [ ! -f "$template/.ready" ]; then
  rm -rf "$template"
  WINEPREFIX="$template" timeout 300 "$wine" wineboot -i >/dev/null 2>&1
  WINEPREFIX="$template" timeout 60 "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  WINEPREFIX="$template" timeout 60 "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  WINEPREFIX="$template" timeout 60 "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  WINEPREFIX="$template" timeout 30 wineserver -k >/dev/null 2>&1
  WINEPREFIX="$template" timeout 30 wineserver -w >/dev/null 2>&1
  touch "$template/.ready"
fi
cp -a "$template" "$WINEPREFIX"
rm -f "$WINEPREFIX/.ready"

for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
# One persistent wineserver for the whole command: left to itself it exits a few seconds after its
# last client, and a program started in that moment fails with "cannot connect" or "recvmsg".
timeout 30 wineserver -p >/dev/null 2>&1
# The desktop process starts with the first program that asks for the desktop window and keeps that
# program's output handles; started here, it holds /dev/null rather than a pipe of the command's,
# which a reader such as ctest's test discovery would wait on until its timeout.
timeout 120 "$wine" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
# Wine ends its service processes soon after the last program exits, and the next program waits
# seconds while they start again; under ctest every test case is a program of its own. An idle
# console reading a pipe that is never written keeps them running until the command is done.
keep="$WINEPREFIX.keep"
mkfifo "$keep"
"$wine" cmd >/dev/null 2>&1 <"$keep" &
exec 9>"$keep"
"$@"
