#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then the package test (it installs the
# Debian package on this machine and removes it again) and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
tests/package/package_test.sh
FUZZ_SECONDS="${FUZZ_SECONDS:-60}" scripts/fuzz.sh
