#!/usr/bin/env bash
# Builds the library's fuzz harnesses with clang (libFuzzer, ASan, UBSan) in their own build
# folder and runs each for a while over a seed corpus made from the installed Debian profiles
# (copied into the build folder, never into the repository).
#   tests/fuzz/run_fuzz.sh [seconds per harness=60] [harness ...]
# Harnesses: fuzz_profile_id fuzz_validate fuzz_csd_deserialise fuzz_csd_deserialise_cticket
# fuzz_cticket_deserialise fuzz_bitmap fuzz_csd fuzz_setters (default: all).  The CSD record
# harnesses start from the golden records of the serialisation tests and from the profiles
# wrapped as buffer records; the ticket reader's from the tickets make_cticket_seeds writes (the
# serialisation tests' ticket of every setter, for each flag pair); the converter-layer
# harnesses (bitmap road, CIE LUT and analytical CSDs, setter sequences) from their own corpus
# alone.  Extra libFuzzer options can be
# given in FUZZ_FLAGS (for example FUZZ_FLAGS="-jobs=4 -workers=4").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] ||
  harnesses=(fuzz_profile_id fuzz_validate fuzz_csd_deserialise fuzz_csd_deserialise_cticket fuzz_cticket_deserialise
    fuzz_bitmap fuzz_csd fuzz_setters)
out=$root/build/fuzz-lib
jobs=${JOBS:-8}

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=None -DTAV_FUZZ=ON -DTAV_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS="-O1 -g -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link" >/dev/null
targets=("${harnesses[@]}")
case " ${harnesses[*]} " in *" fuzz_cticket_deserialise "*) targets+=(make_cticket_seeds) ;; esac
cmake --build "$out" -j "$jobs" --target "${targets[@]}"

corpus=$out/corpus
mkdir -p "$corpus"
for f in /usr/share/color/icc/*.icc /usr/share/color/icc/colord/*.icc /usr/share/color/icc/ghostscript/*.icc; do
  [ -f "$f" ] || continue
  [ "$(stat -c %s "$f")" -le 65536 ] && cp -n "$f" "$corpus/" || true
done

# CSD records: the golden ones, and each profile as the record of a buffer CSD (head with
# type 2, three channels and the size, the bytes, blocks 71 and 74, the end mark).
le32() { printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
records=$out/corpus-records
mkdir -p "$records"
cp -n "$root"/tests/serialise/golden/*.bin "$records/"
for f in "$corpus"/*.icc; do
  [ -f "$f" ] || continue
  { le32 2; printf '\003\000\000\000'; le32 0; le32 "$(stat -c %s "$f")"; cat "$f"
    le32 71; le32 1; printf '\000'; le32 74; le32 1; printf '\000'; le32 0; } > "$records/$(basename "$f" .icc).csd"
done

# Tickets: the named-colour profile they name is written beside them.
tickets=$out/corpus-tickets
if [ -x "$out/tests/fuzz/make_cticket_seeds" ]; then
  mkdir -p "$tickets"
  "$out/tests/fuzz/make_cticket_seeds" "$tickets" "$out/named_cmyk.icc"
fi

for h in "${harnesses[@]}"; do
  seeds=("$corpus")
  case $h in
    fuzz_csd_*) seeds=("$records") ;;
    fuzz_cticket_*) seeds=("$tickets") ;;
    fuzz_bitmap | fuzz_csd | fuzz_setters) seeds=() ;;
  esac
  mkdir -p "$out/corpus-$h" "$out/findings-$h"
  echo "== $h: ${secs}s"
  "$out/tests/fuzz/$h" -max_total_time="$secs" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/findings-$h/" ${FUZZ_FLAGS:-} "$out/corpus-$h" "${seeds[@]}"
done
