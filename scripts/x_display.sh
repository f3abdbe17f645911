# Sourced by the scripts that show the window: start_display WORK SIZE starts an Xvfb of its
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
