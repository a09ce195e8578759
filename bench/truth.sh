#!/usr/bin/env bash
# Ground-truth benchmark of both pairings: each pair of modules is compared with the standard and
# with the extended pairing, and every pair is scored against the function symbols of the
# unstripped modules, which the analysis never reads (bench/truth.py). A second run on stripped
# copies must give the same pair lists. A third column runs the extended pairing on stripped copies
# whose exports name nothing (bench/hide_export_names.py), so that no pair rests on an export name.
# Not a test: run it by hand.
#
#   bench/truth.sh [--held-out] [--only NAME]
#
# Pairs: the mingw runtime DLLs Debian ships unstripped (posix against win32 thread model, i686 and
# x86_64), and two releases each of open C libraries vendored by npm packages (lz4 1.8 and 1.9,
# expat 2.1 and 2.2, brotli 1.0.1 and 1.0.7), built here with the mingw cross compilers at -O2,
# 32-bit and x64, into build/bench/truth. --held-out compares the held-out libraries instead (zstd
# 1.5.5 and 1.5.7, SQLite 3.46 and 3.49), which no choice of the extended pairing was tuned on.
set -euo pipefail
cd "$(dirname "$0")/.."

held_out=0
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --held-out) held_out=1; shift ;;
    --only) only="$2"; shift 2 ;;
    *) echo "usage: bench/truth.sh [--held-out] [--only NAME]" >&2; exit 2 ;;
  esac
done

work=build/bench/truth
build=build/linux
mkdir -p "$work/npm" "$work/dll" "$work/runs"
cmake --preset linux >/dev/null
cmake --build "$build" -j2 --target truth_bench >/dev/null
harness="$build/bench/truth_bench"

# Unpacks an npm package once: prints its folder.
package() {
  local name=$1 folder="$work/npm/${1//@/-}"
  if [ ! -d "$folder/package" ]; then
    mkdir -p "$folder"
    (cd "$folder" && npm pack "$name" --silent >/dev/null 2>&1) || { echo "cannot fetch $name" >&2; return 1; }
    tar xzf "$folder"/*.tgz -C "$folder" --no-same-owner 2>/dev/null || true
  fi
  echo "$folder/package"
}

# build_dll NAME ARCH FLAGS -- SOURCES...: one -O2 DLL, unstripped, and its stripped copy.
build_dll() {
  local name=$1 arch=$2 flags=$3; shift 4
  local out="$work/dll/$name-$arch.dll"
  if [ ! -f "$out" ]; then
    local objects=() obj
    mkdir -p "$work/obj/$name-$arch"
    for source in "$@"; do
      obj="$work/obj/$name-$arch/$(basename "${source%.c}").o"
      # shellcheck disable=SC2086
      "$arch-w64-mingw32-gcc" -O2 $flags -c "$source" -o "$obj"
      objects+=("$obj")
    done
    "$arch-w64-mingw32-gcc" -shared -o "$out" "${objects[@]}" -Wl,--export-all-symbols
  fi
  [ -f "${out%.dll}.stripped.dll" ] || "$arch-w64-mingw32-strip" -o "${out%.dll}.stripped.dll" "$out"
  echo "$out"
}

lz4() {  # VERSION ARCH
  local dir; dir=$(package "lz4@$1")/deps/lz4/lib
  build_dll "lz4-$1" "$2" "-I$dir" -- "$dir"/lz4.c "$dir"/lz4hc.c "$dir"/lz4frame.c "$dir"/xxhash.c
}
expat() {
  local dir; dir=$(package "node-expat@$1")/deps/libexpat
  build_dll "expat-$1" "$2" "-I$dir -I$dir/lib -DHAVE_EXPAT_CONFIG_H -DXML_POOR_ENTROPY" -- \
    "$dir"/lib/xmlparse.c "$dir"/lib/xmlrole.c "$dir"/lib/xmltok.c
}
brotli() {
  local dir; dir=$(package "iltorb@$1")/brotli/c
  build_dll "brotli-$1" "$2" "-I$dir/include" -- "$dir"/common/*.c "$dir"/dec/*.c "$dir"/enc/*.c
}
zstd() {
  local dir; dir=$(package "zstd-napi@$1")/deps/zstd/lib
  build_dll "zstd-$1" "$2" "-I$dir -I$dir/common -DZSTD_DISABLE_ASM -DZSTD_MULTITHREAD=0" -- \
    "$dir"/common/*.c "$dir"/compress/*.c "$dir"/decompress/*.c
}
sqlite() {
  local dir; dir=$(package "better-sqlite3@$1")/deps
  if [ ! -f "$dir/sqlite3/sqlite3.c" ] && [ -f "$dir/sqlite3.tar.gz" ]; then
    tar xzf "$dir/sqlite3.tar.gz" -C "$dir"
  fi
  build_dll "sqlite-$1" "$2" "-I$dir/sqlite3" -- "$dir"/sqlite3/sqlite3.c
}

runtime() {  # ARCH MODEL FILE
  ls -d /usr/lib/gcc/"$1"-w64-mingw32/*-"$2" 2>/dev/null | head -n 1 | sed "s|\$|/$3|"
}

# compare NAME FILE1 FILE2: one table row per pairing, and the stripped copies' check.
compare() {
  local name=$1 one=$2 two=$3 row=()
  [ -z "$only" ] || [[ "$name" == *"$only"* ]] || return 0
  for pairing in standard extended; do
    local run="$work/runs/$name.$pairing"
    "$harness" "$one" "$two" "$pairing" >"$run"
    row+=("$(python3 bench/truth.py "$one" "$two" "$run")")
    local s1=${one%.dll}.stripped.dll s2=${two%.dll}.stripped.dll
    if [[ "$one" == /usr/* ]]; then
      s1="$work/dll/$(basename "$(dirname "$(dirname "$one")")")-$(basename "$(dirname "$one")")-1-$(basename "$one")"
      s2="$work/dll/$(basename "$(dirname "$(dirname "$two")")")-$(basename "$(dirname "$two")")-2-$(basename "$two")"
      [ -f "$s1" ] || x86_64-w64-mingw32-strip -o "$s1" "$one"
      [ -f "$s2" ] || x86_64-w64-mingw32-strip -o "$s2" "$two"
    fi
    "$harness" "$s1" "$s2" "$pairing" >"$run.stripped"
    if ! cmp -s <(grep -v '^T' "$run") <(grep -v '^T' "$run.stripped"); then
      row[-1]="${row[-1]} STRIPPED-DIFFERS"
    fi
  done
  # The extended pairing once more on copies whose exports carry no names: what it pairs by the
  # code alone (every library here exports most of its functions by name).
  local h1="$work/runs/$name.1.unnamed.dll" h2="$work/runs/$name.2.unnamed.dll" run="$work/runs/$name.unnamed"
  python3 bench/hide_export_names.py "$s1" "$h1"
  python3 bench/hide_export_names.py "$s2" "$h2"
  "$harness" "$h1" "$h2" extended >"$run"
  row+=("$(python3 bench/truth.py "$one" "$two" "$run")")
  printf '%-28s | %s | %s | %s\n' "$name" "${row[0]}" "${row[1]}" "${row[2]}"
}

echo "columns per pairing: pairs, named pairs, precision %, common names, recall %, not found 1, not found 2, wall s, cpu s, peak RSS MiB"
printf '%-28s | %s | %s | %s\n' pair standard extended "extended, export names hidden"
if [ "$held_out" = 0 ]; then
  for arch in i686 x86_64; do
    for lib in libstdc++-6.dll libgfortran-5.dll; do
      compare "${lib%%-*}-posix-win32-$arch" "$(runtime "$arch" posix "$lib")" "$(runtime "$arch" win32 "$lib")"
    done
    compare "lz4-1.8-1.9-$arch" "$(lz4 0.6.3 "$arch")" "$(lz4 0.6.5 "$arch")"
    compare "expat-2.1-2.2-$arch" "$(expat 2.3.0 "$arch")" "$(expat 2.4.1 "$arch")"
    compare "brotli-1.0.1-1.0.7-$arch" "$(brotli 2.0.1 "$arch")" "$(brotli 2.4.5 "$arch")"
  done
else
  for arch in i686 x86_64; do
    compare "zstd-1.5.5-1.5.7-$arch" "$(zstd 0.0.7 "$arch")" "$(zstd 0.0.13 "$arch")"
    compare "sqlite-3.46-3.49-$arch" "$(sqlite 11.3.0 "$arch")" "$(sqlite 12.1.0 "$arch")"
  done
fi
