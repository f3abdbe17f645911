#!/usr/bin/env bash
# Installs the Debian package on this machine, checks what it installed, starts its programs as an
# unprivileged user, removes it and checks that nothing is left. Needs root (or sudo), dpkg and,
# for the window, Xvfb and xdotool; takes the .deb as argument or makes one with scripts/package.sh.
#
# Nothing is left: the paths under /etc, /opt, /usr and /var/lib/dpkg are listed before the package
# is installed and again after it is purged, and the two lists must be equal. The package's
# dependencies are installed before the first list, so that only the package itself is measured.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/scripts/x_display.sh"
deb=${1:-}
if [ -z "$deb" ]; then
  deb=$("$repo/scripts/package.sh" | tail -1)
fi
deb=$(realpath "$deb")

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
package=pdxdesk
prefix=/opt/pdxdesk
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# One run at a time on a machine: two would install and remove the same package under each other.
exec 9>/tmp/pdxdesk-package-test.lock
flock 9

work=$(mktemp -d /tmp/pdxdesk-package-test.XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    $sudo dpkg --purge "$package" >/dev/null 2>&1 || true
  fi
  $sudo rm -rf "$work"
}
trap cleanup EXIT

# The window is required where the sources have one (PDX_EXPECT_WINDOW=0 or 1 says it outright).
with_window=${PDX_EXPECT_WINDOW:-0}
[ -z "${PDX_EXPECT_WINDOW:-}" ] && [ -f "$repo/app/main.cpp" ] && with_window=1

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  echo "$package is installed already; remove it before running this test" >&2
  exit 1
fi

# --- the package file -----------------------------------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libsqlite3-0; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends does not name $lib"
done
if [ "$with_window" -eq 1 ]; then
  [[ "$depends" == *libqt6widgets6* ]] || fail "Depends does not name libqt6widgets6"
fi
dpkg-deb -c "$deb" | awk '{print $1, $6}' >"$work/contents"
grep -q '^-rwxr-xr-x \./opt/pdxdesk/bin/pdx$' "$work/contents" || fail "no executable opt/pdxdesk/bin/pdx"
if grep -v '^d' "$work/contents" | grep -q -v -E ' \./(opt/pdxdesk|usr/bin|usr/share|usr/lib/systemd/system)/'; then
  fail "files outside /opt/pdxdesk, /usr/bin, /usr/share and /usr/lib/systemd/system: $(grep -v '^d' "$work/contents" | grep -v -E ' \./(opt/pdxdesk|usr/bin|usr/share|usr/lib/systemd/system)/')"
fi
grep -q ' \./usr/lib/systemd/system/pdx-sync@\.service$' "$work/contents" || fail "the package has no pdx-sync@.service"

# --- dependencies first, then the list of what is there without the package ----------------
# Recommends too, as apt installs them: the window is laid out with the Japanese font.
missing=()
for dep in $(echo "$depends, $(dpkg-deb -f "$deb" Recommends)" | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/ //g'); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" || missing+=("$dep")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing the dependencies: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
list_paths() {
  $sudo find /etc /opt /usr /var/lib/dpkg -xdev -path /var/lib/dpkg/lock\* -prune -o -printf '%y %p\n' 2>/dev/null |
    LC_ALL=C sort
}
list_paths >"$work/before"

# --- install --------------------------------------------------------------------------------
if $sudo dpkg -i "$deb" >"$work/install.log" 2>&1; then
  pass "dpkg -i"
else
  cat "$work/install.log" >&2
  fail "dpkg -i"
  exit 1
fi
if grep -i -E 'warning|error' "$work/install.log"; then fail "dpkg -i gave warnings"; fi
$sudo dpkg --verify "$package" && pass "installed files match the package" || fail "dpkg --verify"

for program in pdx $([ "$with_window" -eq 1 ] && echo pdxdesk); do
  target=$(readlink "/usr/bin/$program" || true)
  [ "$target" = "$prefix/bin/$program" ] && pass "/usr/bin/$program -> $target" ||
    fail "/usr/bin/$program links to '$target', not $prefix/bin/$program"
done

# The service template, as an instance would load it (the manual page may be left out).
if command -v systemd-analyze >/dev/null; then
  unit="$work/pdx-sync@main.service"
  cp /usr/lib/systemd/system/pdx-sync@.service "$unit"
  complaints=$(systemd-analyze verify "$unit" 2>&1 | grep -v -E "man pdx\(1\)" || true)
  [ -z "$complaints" ] && pass "pdx-sync@.service verifies" || fail "systemd-analyze verify pdx-sync@.service: $complaints"
fi

# Runs a command as "nobody", in an own home, with the environment a desktop session gives.
home="$work/home"
mkdir -p "$home/runtime"
chmod 0700 "$home/runtime"
$sudo chown -R nobody:nogroup "$home"
chmod 0755 "$work"
as_user() {
  $sudo setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
    env HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 PATH=/usr/bin:/bin "$@"
}

# --- pdx ------------------------------------------------------------------------------------
if as_user pdx --help >"$work/help" 2>&1 && grep -q 'pdx sample DIR' "$work/help"; then
  pass "pdx --help"
else
  fail "pdx --help: $(cat "$work/help")"
fi
tables=$(as_user pdx tables "$prefix/Data" | tr '\n' ' ')
[ "$tables" = "Products 受注 受注明細 操作ログ 顧客 " ] && pass "demo tables: $tables" || fail "demo tables: '$tables'"
as_user pdx check "$prefix/Data" >"$work/check" 2>&1 && pass "pdx check of the demo database" ||
  fail "pdx check: $(cat "$work/check")"

# The demo database is read-only for a user: every kind of change is refused, naming the table,
# and no file of the package changes.
refused() {
  local statement=$1 named=$2 out
  if out=$(as_user pdx sql "$prefix/Data" "$statement" 2>&1); then
    fail "accepted as a user: $statement ($out)"
  elif [[ "$out" == *"$named"* ]]; then
    pass "refused: $statement: $out"
  else
    fail "refused without naming $named: $statement: $out"
  fi
}
refused "UPDATE 顧客 SET 電話番号 = '00-0000-0000' WHERE 顧客番号 = 1001" "読み取り専用のテーブルです"
refused "DELETE FROM 操作ログ" "操作ログ.DB"
refused "INSERT INTO 受注明細 SELECT * FROM 受注明細" "読み取り専用のテーブルです"
refused "ALTER TABLE Products ADD COLUMN 備考 VARCHAR(10)" "Products.DB"
refused "DROP TABLE 受注" "受注.DB"
refused "CREATE TABLE 新規 (番号 INTEGER)" "$prefix/Data"
$sudo dpkg --verify "$package" && [ -z "$(ls "$prefix/Data" | grep -v -E '\.(DB|PX|MB)$')" ] &&
  pass "the demo database is unchanged" || fail "the demo database changed"

# The example statements run on the demo database as a user. They are in code page 932, or in
# UTF-8 with its byte order mark.
examples=$(find "$prefix/SQL" -type f | wc -l)
[ -d "$prefix/SQL" ] || fail "no $prefix/SQL"
[ -f "$repo/workbench/examples/write_example.cpp" ] && [ "$examples" -eq 0 ] && fail "no example statements in $prefix/SQL"
for file in "$prefix"/SQL/*; do
  [ -f "$file" ] || continue
  if [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ]; then
    statement=$(tail -c +4 "$file")
  else
    statement=$(iconv -f CP932 -t UTF-8 "$file")
  fi
  if out=$(as_user pdx sql "$prefix/Data" "$statement" 2>&1 >/dev/null) && [[ "$out" =~ ^[1-9][0-9]*\  ]]; then
    pass "$(basename "$file"): $out"
  else
    fail "$(basename "$file") on the demo database: $out"
  fi
done

# The writable copy the README tells of.
if as_user pdx sample "$home/demo" 2>/dev/null &&
   [[ "$(as_user pdx sql "$home/demo" "UPDATE 顧客 SET 電話番号 = '00-0000-0000' WHERE 顧客番号 = 1001" 2>&1)" == "1 "* ]]; then
  pass "a copy made with pdx sample can be changed"
else
  fail "pdx sample DIR did not give a writable copy"
fi

# --- desktop entry, icons, MIME type, manual page ------------------------------------------
entry=/usr/share/applications/pdxdesk.desktop
out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] && pass "desktop-file-validate" ||
  fail "desktop-file-validate: $out"
grep -q '^Exec=pdxdesk %f$' "$entry" || fail "the desktop entry does not start pdxdesk with the file"
grep -q 'application/x-paradox-table=.*pdxdesk.desktop' /usr/share/applications/mimeinfo.cache 2>/dev/null &&
  pass "the desktop database lists pdxdesk for Paradox tables" || fail "mimeinfo.cache does not list pdxdesk"
[ -f /usr/share/mime/application/x-paradox-table.xml ] && grep -q 'x-paradox-table' /usr/share/mime/magic &&
  pass "the MIME database knows application/x-paradox-table" || fail "MIME type not registered"
for size in 16 22 24 32 48 64 128 256; do
  png=/usr/share/icons/hicolor/${size}x${size}/apps/pdxdesk.png
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w $h" = "$size $size" ] || fail "$png is $w x $h"
done
[ -f /usr/share/icons/hicolor/scalable/apps/pdxdesk.svg ] || fail "no scalable icon"
pass "icons in every size"
# Manual pages: where dpkg is told to leave /usr/share/man out (as in some container images),
# the package still has to hold them.
pages=(pdx)
[ "$with_window" -eq 1 ] && pages+=(pdxdesk)
man_excluded=0
grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/* && man_excluded=1
for name in "${pages[@]}"; do
  grep -q " \./usr/share/man/man1/$name\.1\.gz$" "$work/contents" || fail "the package has no man page $name.1.gz"
  [ "$man_excluded" -eq 1 ] && continue
  if [ "$(man -w "$name" 2>/dev/null)" = "/usr/share/man/man1/$name.1.gz" ] &&
     MANWIDTH=80 man --warnings "$name" 2>"$work/man.err" | grep -q "$name" && [ ! -s "$work/man.err" ]; then
    pass "man $name"
  else
    fail "man $name: $(cat "$work/man.err" 2>/dev/null)"
  fi
done

# --- the window ------------------------------------------------------------------------------
if [ "$with_window" -eq 1 ]; then
  start_display "$work" 1280x1024x24
  xvfb_pid=$display_pid
  display=$display_name
  # Started the way the desktop entry starts it: its Exec through PATH, that is the link; the
  # launcher drops %f when no file is given.
  exec_line=$(sed -n 's/^Exec=//p' "$entry" | sed 's/ %f$//')
  as_user env DISPLAY="$display" QT_QPA_PLATFORM=xcb $exec_line >"$work/app.log" 2>&1 &
  app_pid=$!
  x() { DISPLAY="$display" "$@"; }
  window=$(x timeout 20 xdotool search --sync --onlyvisible --name '^Paradoxデータベース$' | head -1 || true)
  if [ -n "$window" ]; then
    pass "the window opens: $(x xdotool getwindowname "$window")"
    # ファイル > 開く from the keyboard (Alt to the menu bar, Down opens the menu at its first
    # item); the folder picker offers the default folder, and Return opens it.
    x xdotool windowfocus --sync "$window"
    sleep 0.3
    x xdotool key alt
    sleep 0.3
    x xdotool key Down
    sleep 0.3
    x xdotool key Return
    picker=$(x timeout 10 xdotool search --sync --onlyvisible --name '^フォルダーの参照$' | head -1 || true)
    if [ -n "$picker" ]; then
      x xdotool windowfocus --sync "$picker"
      sleep 0.3
      x xdotool key Return
      expected="Paradoxデータベース　$prefix/Data"
      for _ in $(seq 50); do
        [ "$(x xdotool getwindowname "$window")" = "$expected" ] && break
        sleep 0.2
      done
      title=$(x xdotool getwindowname "$window")
      [ "$title" = "$expected" ] && pass "its default folder is the demo database: $title" ||
        fail "after opening the offered folder the caption is '$title', not '$expected'"
      # A change typed on the SQL tab is refused in the error box, captioned with the program's
      # name. The places are the layout's: the tab, the editor, the execute button.
      x xdotool mousemove --window "$window" 214 31 click 1
      sleep 0.5
      x xdotool mousemove --window "$window" 400 80 click 1
      sleep 0.3
      x xdotool type --delay 10 "UPDATE 顧客 SET 電話番号 = '00-0000-0000' WHERE 顧客番号 = 1001"
      sleep 0.3
      x xdotool mousemove --window "$window" 181 183 click 1
      box=$(x timeout 10 xdotool search --sync --onlyvisible --name '^pdxdesk$' | head -1 || true)
      if [ -n "$box" ]; then
        pass "an UPDATE run in the window is refused in an error box"
        x xdotool windowfocus --sync "$box"
        x xdotool key Return
      else
        fail "no error box after running an UPDATE of the demo database in the window"
      fi
      $sudo dpkg --verify "$package" && pass "the demo database is unchanged after the window" ||
        fail "the window changed installed files"
    else
      fail "ファイル > 開く did not show the folder picker"
    fi
    [ "$(x xprop -id "$window" WM_CLASS)" = 'WM_CLASS(STRING) = "pdxdesk", "pdxdesk"' ] ||
      fail "WM_CLASS is not pdxdesk (the desktop entry's StartupWMClass): $(x xprop -id "$window" WM_CLASS)"
  else
    fail "no window: $(cat "$work/app.log")"
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "pdxdesk ended: $(cat "$work/app.log")"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
fi

# --- remove ----------------------------------------------------------------------------------
$sudo dpkg --purge "$package" >"$work/purge.log" 2>&1 && pass "dpkg --purge" || fail "dpkg --purge: $(cat "$work/purge.log")"
list_paths >"$work/after"
if diff "$work/before" "$work/after" >"$work/left"; then
  pass "nothing is left"
else
  fail "left behind or lost: $(cat "$work/left")"
fi
grep -q pdxdesk /usr/share/applications/mimeinfo.cache 2>/dev/null && fail "mimeinfo.cache still names pdxdesk"

if [ "$failures" -gt 0 ]; then
  echo "package test: $failures failures" >&2
  exit 1
fi
echo "package test: all checks passed"
