#!/usr/bin/env bash
# Fetches the MSVC-built npm pair (two consecutive releases of one 32-bit native module, about 33 MB
# each) into build/bench with npm, once, and prints the two module paths, one a line. Used by the
# benchmark scripts; never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
work=build/bench
mkdir -p "$work"
for version in 1.3.60 1.3.61; do
  module="$work/swc-$version/package/swc.win32-ia32-msvc.node"
  if [ ! -f "$module" ]; then
    (cd "$work" && npm pack --silent "@swc/core-win32-ia32-msvc@$version" >/dev/null)
    mkdir -p "$work/swc-$version"
    tar -xzf "$work/swc-core-win32-ia32-msvc-$version.tgz" -C "$work/swc-$version"
  fi
  echo "$module"
done
