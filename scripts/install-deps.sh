#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: does nothing
# when every package is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev            # libFuzzer harnesses, sanitizer runtimes
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  liblcms2-dev                        # the engine module's matching core; test oracle
  libmd-dev                           # MD5 (RFC 1321)
  zlib1g-dev                          # CRC-32 test oracle
  icc-profiles-free colord-data libgs-common   # ICC profiles used as test fixtures
  libjxl-testdata                     # photographs with embedded profiles (demo and its test)
  libpng-dev libtiff-dev              # the demo's image files
  liblcms2-utils                      # tificc, which the demo benchmark runs beside the demo
  time                                # GNU time: the demo test's measure of the program's peak memory
  argyll                              # xicclu, icclu, iccdump: a second reader of the written link profiles
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
