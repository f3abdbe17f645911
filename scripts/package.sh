#!/usr/bin/env bash
# Builds pdxdesk and pdx and makes their Debian package with CPack; prints the package's path.
# The package installs under /opt/pdxdesk (bin/, Data/, SQL/) with links in /usr/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
rm -f build/package/*.deb
log=build/package/cpack.log
mkdir -p build/package
if ! (cd build && cpack -G DEB) >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
ls "$PWD"/build/package/*.deb
