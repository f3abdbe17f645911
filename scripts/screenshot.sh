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
# What the window keeps between runs stays in the work folder, not the user's.
export XDG_CONFIG_HOME="$work/config"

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

# The second picture: the grid's context menu with the commands beyond the menus, over a table
# given on the command line.
kill "${pids[-1]}"
sleep 1
table=$(ls build/Data | grep -i '\.db$' | head -n1)
build/bin/pdxdesk "build/Data/$table" 2>>"$work/pdxdesk.log" &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --class pdxdesk | head -n1)
sleep 1.5
read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')
xdotool mousemove $((x + 330)) $((y + 120)) click 1
sleep 0.3
xdotool click 3
sleep 1
import -window root -trim +repage docs/screenshot-tools.png
echo "docs/screenshot-tools.png written"
