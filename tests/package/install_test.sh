#!/usr/bin/env bash
# `cmake --install` of a built tree into a temporary folder: the programs in bin/, the demo
# database in Data/ (whole, and readable by pdx), the example statements in SQL/, a desktop entry
# that validates, an icon in every size and manual pages without warnings. Installs nothing
# outside the temporary folder. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/pdxdesk-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="$work/pdxdesk"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  exit 1
}

[ -x "$prefix/bin/pdx" ] || fail "no bin/pdx"
if [ -f "$repo/app/main.cpp" ]; then
  [ -x "$prefix/bin/pdxdesk" ] || fail "no bin/pdxdesk"
  [ -f "$prefix/share/man/man1/pdxdesk.1" ] || fail "no manual page of pdxdesk"
fi
tables=$("$prefix/bin/pdx" tables "$prefix/Data" | tr '\n' ' ')
[ "$tables" = "Products 受注 受注明細 操作ログ 顧客 " ] || fail "Data/ holds '$tables'"
"$prefix/bin/pdx" check "$prefix/Data" >/dev/null 2>&1 || fail "pdx check of Data/ found problems"
# Only table files: no journal, lock file or leftover of a developer's session.
others=$(find "$prefix/Data" -type f ! -name '*.DB' ! -name '*.PX' ! -name '*.MB')
[ -z "$others" ] || fail "Data/ holds other files: $others"
[ -d "$prefix/SQL" ] || fail "no SQL/"
for example in "$repo"/workbench/examples/*.sql; do
  [ -f "$example" ] || continue
  name=$(basename "$example" .sql)
  [ -f "$prefix/SQL/$name.SQL" ] || fail "no SQL/$name.SQL"
done

out=$(desktop-file-validate "$prefix/share/applications/pdxdesk.desktop" 2>&1) && [ -z "$out" ] ||
  fail "desktop-file-validate: $out"
for size in 16 22 24 32 48 64 128 256; do
  [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/pdxdesk.png" ] || fail "no ${size}x${size} icon"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/pdxdesk.svg" ] || fail "no scalable icon"
[ -f "$prefix/share/mime/packages/pdxdesk.xml" ] || fail "no MIME type"
for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

[ "$failures" -eq 0 ] || exit 1
echo "install layout: all checks passed"
