#!/usr/bin/env bash
# Hostile modules against real ones, side by side in one run: varbek-diff's wall time on each
# crafted module (paired with a small module) next to the libstdc++ pair, the peak memory of real
# pairs next to the size of their files, and a 1 GiB module under an address-space limit.
# Not a test: run it by hand. It builds into build/bench/build and writes its files to build/bench.
#
#   bench/hostile.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: bench/hostile.sh [--runs N]" >&2; exit 2 ;;
  esac
done

work=build/bench
build="$work/build"
crafted="$work/crafted"
mkdir -p "$work" "$crafted"
cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j2 --target varbek-diff craft_modules >/dev/null
diff="$build/cli/varbek-diff"
mapfile -t npm_pair < <(bench/fetch_npm_pair.sh)
npm1=${npm_pair[0]}
npm2=${npm_pair[1]}

runtime() { ls -d /usr/lib/gcc/i686-w64-mingw32/*-"$1" 2>/dev/null | head -n 1; }
stdcxx1="$(runtime posix)/libstdc++-6.dll"
stdcxx2="$(runtime win32)/libstdc++-6.dll"

# Median wall time in seconds and the largest peak RSS in KiB of `runs` runs of varbek-diff.
measure() {
  local times=() peak=0 line t m
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$diff" "$@" >/dev/null 2>&1 || true
    line=$(tail -n 1 "$work/time.txt")
    t=${line% *}; m=${line#* }
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")" "$peak"
}

echo "== wall time, median of $runs runs (ratio to the libstdc++ pair)"
read -r base _ < <(measure "$stdcxx1" "$stdcxx2")
printf '%-55s %8.2f s\n' "libstdc++ posix vs win32" "$base"
small=""
while IFS=$'\t' read -r path name; do
  if [ -z "$small" ]; then small=$path; continue; fi
  # A line of two paths is a pair of its own; the others are paired with the small module.
  read -r -a files <<<"$path"
  [ ${#files[@]} -eq 1 ] && files+=("$small")
  read -r t _ < <(measure "${files[@]}")
  printf '%-55s %8.2f s  %6.2fx\n' "$name" "$t" "$(echo "$t / $base" | bc -l)"
done < <("$build/tests/support/craft_modules" "$crafted")

echo
echo "== peak memory against the files' size"
for pair in "$stdcxx1 $stdcxx2" "$npm1 $npm2"; do
  set -- $pair
  read -r t peak < <(measure "$1" "$2")
  files=$(( ($(stat -c %s "$1") + $(stat -c %s "$2")) / 1024 ))
  printf '%-30s files %7.1f MiB  peak RSS %7.1f MiB  beyond the files %6.1f MiB  (%.2f s)\n' \
    "$(basename "$(dirname "$(dirname "$1")")")/$(basename "$1")" "$(echo "$files / 1024" | bc -l)" \
    "$(echo "$peak / 1024" | bc -l)" "$(echo "($peak - $files) / 1024" | bc -l)" "$t"
done

echo
echo "== a 1 GiB module (sparse; one section covers it) against a small one, ulimit -v 1300000"
huge="$work/huge.dll"
python3 - "$small" "$huge" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], 'rb').read())
size = 1 << 30
nt = struct.unpack_from('<I', image, 0x3C)[0]
section = nt + 24 + 224
raw = struct.unpack_from('<I', image, section + 20)[0]
struct.pack_into('<I', image, section + 8, size - raw)   # VirtualSize
struct.pack_into('<I', image, section + 16, size - raw)  # SizeOfRawData
with open(sys.argv[2], 'wb') as out:
    out.write(image)
    out.truncate(size)
PY
set +e
result=$( (ulimit -v 1300000; /usr/bin/time -f 'time %e s, peak RSS %M KiB' "$diff" "$huge" "$small" 2>&1 >/dev/null); echo "exit $?")
set -e
echo "$result" | tail -n 3
rm -f "$huge"
