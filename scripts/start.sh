#!/usr/bin/env bash
# Installs what is missing, builds, and starts pdxdesk. Without a display to show it on, it
# says so in one line and ends with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "pdxdesk: 画面に接続できません（DISPLAY が設定されていません）" >&2
  exit 1
fi
exec build/bin/pdxdesk
