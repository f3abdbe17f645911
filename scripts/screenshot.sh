#!/usr/bin/env bash
# Makes docs/screenshot.png: pdxdesk on a virtual X server (Xvfb) under a small window manager,
# with the demo database in build/Data opened through "ファイル" > "開く" and its first table
# clicked, as a user would do it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x_display.sh
scripts/deps.sh xdotool imagemagick icewm x11-utils
scripts/build.sh

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own, whatever else runs on this machine.
start_display "$work" 1024x768x24
pids+=("$display_pid")
export DISPLAY="$display_name"

# The window manager draws the title bar with a Japanese font and shows no task bar.
printf '%s\n' 'ShowTaskBar=0' 'TitleFontNameXft="IPAPGothic:size=10"' >"$work/preferences"
ICEWM_PRIVCFG="$work" icewm 2>"$work/icewm.log" &
pids+=($!)
sleep 1

build/bin/pdxdesk 2>"$work/pdxdesk.log" &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --class pdxdesk | head -n1)
sleep 0.5
read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')

# "ファイル" > "開く"; the folder picker opens on build/Data, the default data folder: OK.
xdotool mousemove $((x + 30)) $((y + 8)) click 1
sleep 0.5
xdotool key Down Return
sleep 1.5
xdotool key Return
sleep 1
case "$(xdotool getwindowname "$window")" in
  *"/build/Data") ;;
  *) echo "screenshot: the demo database did not open; see $work" >&2; trap - EXIT; exit 1 ;;
esac

# The first table of the list.
xdotool mousemove $((x + 40)) $((y + 43)) click 1
sleep 1.5
xdotool mousemove $((x + 600)) $((y + 420))

mkdir -p docs
import -window root -trim +repage docs/screenshot.png
echo "docs/screenshot.png written"
