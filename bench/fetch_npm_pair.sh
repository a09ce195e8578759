#!/usr/bin/env bash
# Fetches the MSVC-built npm pair (two consecutive releases of one native module, about 33 MB each)
# into build/bench with npm, once, and prints the two module paths, one a line. Used by the
# benchmark scripts; never committed.
#   bench/fetch_npm_pair.sh [ia32|x64]    (default ia32: the 32-bit build; x64: the PE32+ build)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-ia32}
work=build/bench
mkdir -p "$work"
for version in 1.3.60 1.3.61; do
  dir="$work/swc-$arch-$version"
  [ "$arch" = ia32 ] && dir="$work/swc-$version"
  module="$dir/package/swc.win32-$arch-msvc.node"
  if [ ! -f "$module" ]; then
    (cd "$work" && npm pack --silent "@swc/core-win32-$arch-msvc@$version" >/dev/null)
    mkdir -p "$dir"
    tar -xzf "$work/swc-core-win32-$arch-msvc-$version.tgz" -C "$dir"
  fi
  echo "$module"
done
