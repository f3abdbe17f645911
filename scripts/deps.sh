#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, and any named as arguments;
# does nothing when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libsqlite3-dev sqlite3
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  pxlib-dev fonts-ipafont qt6-translations-l10n xvfb xauth
  dpkg-dev desktop-file-utils xdotool x11-utils man-db
  libpq-dev postgresql libxlsxwriter-dev unzip
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
