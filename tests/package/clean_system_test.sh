#!/usr/bin/env bash
# Runs package_test.sh in a fresh minimal Debian 12 made with debootstrap, where nothing of the
# build machine is installed: the package's own dependencies must be enough for pdx and for the
# window. Needs root, debootstrap, the Debian archive and a few minutes, so scripts/test.sh runs
# it only with PDX_CLEAN_SYSTEM_TEST=1. Takes the .deb as argument or makes one.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
deb=${1:-}
[ -n "$deb" ] || deb=$("$repo/scripts/package.sh" | tail -1)
deb=$(realpath "$deb")
if [ "$(id -u)" -ne 0 ]; then
  echo "clean_system_test.sh: needs root (debootstrap and chroot)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap

work=$(mktemp -d /var/tmp/pdxdesk-clean-system.XXXXXX)
root="$work/root"
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
  # Never delete through a mount that is still there.
  if ! mountpoint -q "$root/proc" 2>/dev/null; then rm -rf --one-file-system "$work"; fi
}
trap cleanup EXIT

echo "making a minimal Debian 12 in $root"
if ! debootstrap --variant=minbase bookworm "$root" >"$work/debootstrap.log" 2>&1; then
  tail -20 "$work/debootstrap.log" >&2
  exit 1
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"

# Only what the test itself uses; the package brings the rest.
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends desktop-file-utils man-db xvfb xdotool x11-utils >/dev/null

mkdir -p "$root/repo/tests/package" "$root/repo/scripts"
cp "$repo/tests/package/package_test.sh" "$root/repo/tests/package/"
cp "$repo/scripts/x_display.sh" "$root/repo/scripts/"
cp "$deb" "$root/repo/"
expect_window=0
[ -f "$repo/app/main.cpp" ] && expect_window=1
in_root env PDX_EXPECT_WINDOW="$expect_window" bash /repo/tests/package/package_test.sh "/repo/$(basename "$deb")"
