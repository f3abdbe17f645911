# Sourced by the scripts that show the window. start_display WORK SIZE starts an Xvfb of its
# own on a free display number (Xvfb picks it and writes it to fd 3), waits until it is up,
# and prints the display's name (":N"). Its process id goes into the global `display_pid`
# (start_display must not run in a subshell, so the name comes through a file).
start_display() {
  local work=$1 size=$2
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  display_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  display_name=":$(head -n1 "$work/display")"
}

# with_work_folder: a temporary folder in the global `work`, removed on exit together with the
# processes whose ids the script adds to the global array `pids`.
with_work_folder() {
  work=$(mktemp -d)
  pids=()
  trap clean_up_work EXIT
}
clean_up_work() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# start_desktop: a display of its own in `work` with icewm on it, drawing the title bar with a
# Japanese font and no task bar; DISPLAY is set.
start_desktop() {
  start_display "$work" 1024x768x24
  pids+=("$display_pid")
  export DISPLAY="$display_name"
  printf '%s\n' 'ShowTaskBar=0' 'TitleFontNameXft="IPAPGothic:size=10"' >"$work/preferences"
  ICEWM_PRIVCFG="$work" icewm 2>"$work/icewm.log" &
  pids+=($!)
  sleep 1
}

# open_first_table: waits for pdxdesk's window and puts its upper left corner into the globals
# `x` and `y`; opens the default data folder through "ファイル" > "開く" (the folder picker
# opens on it: OK) and clicks the first table of the list, as a user would.
open_first_table() {
  window=$(timeout 20 xdotool search --sync --onlyvisible --class pdxdesk | head -n1)
  sleep 0.5
  read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')
  xdotool mousemove $((x + 30)) $((y + 8)) click 1
  sleep 0.5
  xdotool key Down Return
  sleep 1.5
  xdotool key Return
  sleep 1
  xdotool mousemove $((x + 40)) $((y + 43)) click 1
  sleep 1.5
}
