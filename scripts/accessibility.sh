#!/usr/bin/env bash
# Shows what screen readers, and tests from outside the program, see of pdxdesk: it starts the
# program on a virtual X server with a D-Bus session and the accessibility bus of its own, opens
# the demo database in build/Data through the menu, and prints the AT-SPI tree of the window.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x_display.sh
scripts/deps.sh xdotool x11-utils dbus-x11 at-spi2-core python3-pyatspi
scripts/build.sh

with_work_folder

start_display "$work" 1024x768x24
pids+=("$display_pid")
export DISPLAY="$display_name"
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

# Qt offers its tree on the bus only when a reader asks for it or when told to.
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 build/bin/pdxdesk 2>"$work/pdxdesk.log" &
pids+=($!)
open_first_table

# The program joins the accessibility bus a few seconds after it starts.
for _ in $(seq 10); do
  /usr/bin/python3 scripts/atspi_tree.py "${1:-40}" 2>/dev/null && exit 0
  sleep 1
done
/usr/bin/python3 scripts/atspi_tree.py "${1:-40}"
