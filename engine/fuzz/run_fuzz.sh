#!/usr/bin/env bash
# Builds the memory-open fuzzer with clang (libFuzzer, ASan, UBSan) and runs it for a short
# time over a seed corpus made from the installed Debian profiles (copied into the build
# folder, never into the repository).
#   engine/fuzz/run_fuzz.sh [seconds=20] [build dir=build/fuzz]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-20}
out=${2:-$root/build/fuzz}
mkdir -p "$out/corpus"
CXX=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -fvisibility=hidden
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$root/include" -I"$root/engine/src" $(pkg-config --cflags lcms2))
"$CXX" "${flags[@]}" "$here/fuzz_open_memory.cpp" "$root"/engine/src/*.cpp \
  $(pkg-config --libs lcms2) -lpthread -o "$out/fuzz_open_memory"
for f in /usr/share/color/icc/*.icc /usr/share/color/icc/colord/*.icc /usr/share/color/icc/ghostscript/*.icc; do
  [ -f "$f" ] || continue
  sz=$(stat -c %s "$f")
  [ "$sz" -le 65536 ] && cp -n "$f" "$out/corpus/" || true
done
"$out/fuzz_open_memory" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/corpus"
