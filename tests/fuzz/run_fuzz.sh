#!/usr/bin/env bash
# Builds the library's fuzz harnesses with clang (libFuzzer, ASan, UBSan) in their own build
# folder and runs each for a while over a seed corpus made from the installed Debian profiles
# (copied into the build folder, never into the repository).
#   tests/fuzz/run_fuzz.sh [seconds per harness=60] [harness ...]
# Harnesses: fuzz_profile_id fuzz_validate (default: both).  Extra libFuzzer options can be
# given in FUZZ_FLAGS (for example FUZZ_FLAGS="-jobs=4 -workers=4").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(fuzz_profile_id fuzz_validate)
out=$root/build/fuzz-lib
jobs=${JOBS:-8}

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=None -DTAV_FUZZ=ON -DTAV_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS="-O1 -g -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$out" -j "$jobs" --target "${harnesses[@]}"

corpus=$out/corpus
mkdir -p "$corpus"
for f in /usr/share/color/icc/*.icc /usr/share/color/icc/colord/*.icc /usr/share/color/icc/ghostscript/*.icc; do
  [ -f "$f" ] || continue
  [ "$(stat -c %s "$f")" -le 65536 ] && cp -n "$f" "$corpus/" || true
done

for h in "${harnesses[@]}"; do
  mkdir -p "$out/corpus-$h" "$out/findings-$h"
  echo "== $h: ${secs}s"
  "$out/tests/fuzz/$h" -max_total_time="$secs" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/findings-$h/" ${FUZZ_FLAGS:-} "$out/corpus-$h" "$corpus"
done
