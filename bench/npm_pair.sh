# Sourced by the benchmark scripts: fetches the MSVC-built npm pair into $work (never committed)
# and sets npm1 and npm2 to its two modules (about 33 MB each).
npm_pair() {
  local version module
  for version in 1.3.60 1.3.61; do
    module="$work/swc-$version/package/swc.win32-ia32-msvc.node"
    if [ ! -f "$module" ]; then
      (cd "$work" && npm pack --silent "@swc/core-win32-ia32-msvc@$version" >/dev/null)
      mkdir -p "$work/swc-$version"
      tar -xzf "$work/swc-core-win32-ia32-msvc-$version.tgz" -C "$work/swc-$version"
    fi
  done
  npm1="$work/swc-1.3.60/package/swc.win32-ia32-msvc.node"
  npm2="$work/swc-1.3.61/package/swc.win32-ia32-msvc.node"
}
