#!/usr/bin/env bash
# Decoder throughput: builds the engine (Release) and the benchmark harness, then sweeps the code
# sections of the i686 mingw runtime DLLs (or the PE files given; PE32+ files in 64-bit mode) with the
# decoder and with Zydis. Usage: bench/decoder_bench.sh [PE_FILE...]
#   bench/decoder_bench.sh --x64    the x86-64 mingw runtime DLLs, in 64-bit mode
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-decoder
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DVARBEK_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target varbek_static >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -I engine bench/decoder_bench.cpp "$build/engine/libvarbek_static.a" -lZydis \
  -o "$build/decoder_bench"
if [ $# -eq 0 ]; then
  set -- /usr/lib/gcc/i686-w64-mingw32/12-posix/*.dll /usr/lib/gcc/i686-w64-mingw32/12-win32/*.dll
elif [ "$1" = --x64 ]; then
  set -- /usr/lib/gcc/x86_64-w64-mingw32/12-posix/*.dll /usr/lib/gcc/x86_64-w64-mingw32/12-win32/*.dll
fi
"$build/decoder_bench" "$@"
