#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then the package test (it installs the
# Debian package on this machine and removes it again) and a short fuzzing run. With
# PDX_CLEAN_SYSTEM_TEST=1 the package test also runs in a fresh minimal Debian 12 (debootstrap).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
tests/package/package_test.sh
if [ "${PDX_CLEAN_SYSTEM_TEST:-0}" = 1 ]; then
  tests/package/clean_system_test.sh build/package/pdxdesk_*.deb
fi
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" scripts/fuzz.sh
