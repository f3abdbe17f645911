#!/usr/bin/env bash
# Makes docs/screenshot.png: pdxdesk on a virtual X server (Xvfb) under a small window manager,
# with the demo database in build/Data opened through "ファイル" > "開く" and its first table
# clicked, as a user would do it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x_display.sh
scripts/deps.sh xdotool imagemagick icewm x11-utils
scripts/build.sh

with_work_folder

# A display of its own, whatever else runs on this machine.
start_desktop
build/bin/pdxdesk 2>"$work/pdxdesk.log" &
pids+=($!)
# The folder picker opens on build/Data, the default data folder.
open_first_table
case "$(xdotool getwindowname "$window")" in
  *"/build/Data") ;;
  *) echo "screenshot: the demo database did not open; see $work" >&2; trap - EXIT; exit 1 ;;
esac
xdotool mousemove $((x + 600)) $((y + 420))

mkdir -p docs
import -window root -trim +repage docs/screenshot.png
echo "docs/screenshot.png written"
