#!/usr/bin/env bash
# Builds the engine's fuzzers with clang (libFuzzer, ASan, UBSan) and runs them, each for the
# given time, over seed corpora made from the installed Debian profiles (copied into the build
# folder, never into the repository):
#   fuzz_open_memory  profile bytes behind a memory descriptor;
#   fuzz_open_stream  a driver stream read through the host's file callbacks (each seed is a
#                     profile behind four steering bytes, see the harness).
#   engine/fuzz/run_fuzz.sh [fuzzer=all|open_memory|open_stream] [seconds=20] [build dir=build/fuzz]
# Not part of `make test`. A finding stops the run with the crashing input in the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
which=${1:-all}
secs=${2:-20}
out=${3:-$root/build/fuzz}
CXX=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -fvisibility=hidden
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$root/include" -I"$root/engine/include" -I"$root/engine/src" $(pkg-config --cflags lcms2))

profiles() {
  for f in /usr/share/color/icc/*.icc /usr/share/color/icc/colord/*.icc /usr/share/color/icc/ghostscript/*.icc; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 65536 ] && echo "$f"
  done
}

seed() {  # seed NAME: the corpus folder for that fuzzer
  local corpus="$out/corpus_$1"
  mkdir -p "$corpus"
  for f in $(profiles); do
    local b
    b=$(basename "$f")
    if [ "$1" = open_memory ]; then
      cp -n "$f" "$corpus/$b"
    else
      # Whole reads; reads of 7 bytes from a stream standing at byte 9; and refusing request 2.
      [ -f "$corpus/$b.0" ] || { printf '\x00\x00\xff\xff'; cat "$f"; } >"$corpus/$b.0"
      [ -f "$corpus/$b.1" ] || { printf '\x07\x25\xff\xff'; cat "$f"; } >"$corpus/$b.1"
      [ -f "$corpus/$b.2" ] || { printf '\x00\x00\x02\x00'; cat "$f"; } >"$corpus/$b.2"
    fi
  done
  echo "$corpus"
}

run() {  # run NAME
  "$CXX" "${flags[@]}" "$here/fuzz_$1.cpp" "$root"/engine/src/*.cpp $(pkg-config --libs lcms2) -lpthread \
    -o "$out/fuzz_$1"
  local corpus
  corpus=$(seed "$1")
  (cd "$out" && "./fuzz_$1" -max_total_time="$secs" -max_len=65540 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus")
}

mkdir -p "$out"
case "$which" in
  all) run open_memory; run open_stream ;;
  open_memory | open_stream) run "$which" ;;
  *) echo "unknown fuzzer: $which" >&2; exit 2 ;;
esac
