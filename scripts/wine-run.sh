#!/usr/bin/env bash
# ctest's emulator for the Windows presets: runs one Windows program under wine64, bounded in time.
# Needs the environment of scripts/with-wine.sh (a display and a prefix).
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "wine-run: run under scripts/with-wine.sh (no WINEPREFIX or DISPLAY)" >&2
  exit 2
fi
exec timeout -k 5 "${VARBEK_WINE_TIMEOUT:-300}" /usr/lib/wine/wine64 "$@"
