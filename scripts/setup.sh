#!/usr/bin/env bash
# Installs every Debian package the builds, tests, fixtures and benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib clang lld libclang-rt-14-dev
  googletest libgtest-dev libzydis-dev
  qemu-user
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32
  g++-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-win32
  gcc-mingw-w64-i686-posix-runtime gcc-mingw-w64-i686-win32-runtime
  # x64 code for the decoder's 64-bit differential test: the mingw runtimes and Wine's x86_64-windows DLLs
  gcc-mingw-w64-x86-64-posix-runtime gcc-mingw-w64-x86-64-win32-runtime libwine
  wine64 xvfb xdotool xclip xsel imagemagick
  python3
  python3-jsonschema  # validates varbek-diff's JSON documents against docs/varbek-diff.schema.json
  nodejs  # npm, which the benchmarks use to fetch their large module pair
  chromium  # opens the HTML report in the browser test and the report benchmark (headless)
  time bc  # the hostile-module benchmark's peak memory and ratios
  slurm-wlm munge parallel  # the many-machines test: a one-node Slurm cluster, GNU parallel as its fallback
  util-linux  # setpriv, which runs the unreadable-folder test's program as an unprivileged user
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
# The browser test's npm package, into build/ (not a Debian package, so not fatal when npm fails:
# the test then skips and says so).
bash scripts/setup-browser-test.sh || echo "setup: playwright-core could not be installed; the browser test will skip"
