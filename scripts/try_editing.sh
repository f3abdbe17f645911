#!/usr/bin/env bash
# Tries editing in the grid from outside, as a user would: pdxdesk on a virtual X server (Xvfb)
# under a small window manager, driven with the keyboard and the mouse through xdotool, over a
# table of its own. It checks with `pdx dump` what reached the file and leaves a screenshot of
# each step in the folder given (default build/try_editing):
#   1. a value the table refuses (letters in a number field), the error box closed with
#      Return, Esc Esc, then a value typed into the next column of the highlighted row;
#   2. Down posts that row and stays in its column;
#   3. a memo of two lines typed with Return and posted with Tab.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x_display.sh
scripts/deps.sh xdotool imagemagick icewm x11-utils
scripts/build.sh

shots=$(realpath -m "${1:-build/try_editing}")
mkdir -p "$shots"
rm -f "$shots"/*.png
with_work_folder

# The program's default data folder is Data beside its bin folder: the picker opens on it.
mkdir -p "$work/bin" "$work/Data"
cp build/bin/pdxdesk "$work/bin/pdxdesk"
pdx() { build/bin/pdx "$@"; }
pdx sql "$work/Data" "create table Trial (Code integer primary key, Label varchar(10), Note longtext)" >/dev/null 2>&1
pdx sql "$work/Data" "insert into Trial values (10, 'ten', 'a'), (20, 'twenty', 'b'), (30, 'thirty', 'c')" >/dev/null 2>&1

start_desktop
"$work/bin/pdxdesk" 2>"$work/pdxdesk.log" &
pids+=($!)
open_first_table
step=0
shot() {
  step=$((step + 1))
  sleep 0.7
  import -window root "$shots/$step-$1.png"
}
keys() {
  xdotool key --delay 120 "$@"
}
typed() {
  xdotool type --delay 120 "$1"
}
# The cell at `row` (from 0) of the column at `x` in the window (Code 198, Label 277, Note 355).
cell() {
  xdotool mousemove $((x + $2)) $((y + 96 + 19 * $1)) click 1
  sleep 0.3
}
failed=0
expect() {
  if pdx dump "$work/Data" Trial --format json | grep -qF -- "$1"; then
    echo "ok: $1"
  else
    echo "NOT FOUND: $1" >&2
    pdx dump "$work/Data" Trial --format json >&2
    failed=1
  fi
}

shot opened

# 1. A refused value, the box closed, Esc Esc, then typing in the highlighted row.
cell 1 198
typed abc
keys Down
shot refused
keys Return
shot box-closed
keys Escape Escape
shot esc-esc
keys Right
typed zwanzig
keys Return
# 2. Down posts the row and stays in Label.
keys Down
shot down-after-post
expect '[20,"zwanzig","b"]'
typed drei
keys Return Up
shot up-after-post
expect '[30,"drei","c"]'

# 3. A memo of two lines, posted with Tab (the last column: Tab leaves the row).
keys Right
typed line1
keys Return
typed line2
shot memo-typed
keys Tab
shot memo-posted
expect '[20,"zwanzig","line1\nline2"]'
expect '[10,"ten","a"]'

echo "screenshots in $shots"
exit $failed
