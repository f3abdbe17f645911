#!/usr/bin/env bash
# Checks that dependencies point down only: no file includes a header from a folder above its
# own, and the engine includes no Qt header.
#
#   app/  ->  workbench/, widgets/  ->  database/  ->  engine/;  export/  ->  engine/
#   inside engine/:  sql/ -> paradox/, jet/;  paradox/ -> text/;  jet/ -> text/;
#                    the headers at engine/'s top (error.h ...) serve every engine folder
#   inside engine/paradox/, each folder on those below it only (so no two include each other):
#                    check/ -> ddl/ -> write/ -> rules/ -> table/ -> journal/ -> format/
#
# Prints every include that runs the wrong way and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# engine/paradox's folders from the bottom up.
PARADOX_ORDER="format journal table rules write ddl check"

# The engine/paradox folders under the one named, as include prefixes.
below() {
  local folder
  for folder in $PARADOX_ORDER; do
    [ "$folder" = "$1" ] && return
    printf 'engine/paradox/%s/ ' "$folder"
  done
}

# The project folders a source folder may include from, besides its own.
allowed() {
  case "$1" in
    engine/text/*) echo "" ;;
    engine/paradox/format/*) echo "engine/text/" ;;
    engine/paradox/journal/*) echo "engine/text/ $(below journal)" ;;
    engine/paradox/table/*) echo "engine/text/ $(below table)" ;;
    engine/paradox/rules/*) echo "engine/text/ $(below rules)" ;;
    engine/paradox/write/*) echo "engine/text/ $(below write)" ;;
    engine/paradox/ddl/*) echo "engine/text/ $(below ddl)" ;;
    engine/paradox/check/*) echo "engine/text/ $(below check)" ;;
    engine/paradox/*) echo "engine/text/" ;;
    engine/jet/*) echo "engine/text/" ;;
    engine/sql/*) echo "engine/text/ engine/paradox/ engine/jet/" ;;
    engine/*) echo "" ;;
    database/* | export/*) echo "engine/" ;;
    widgets/* | workbench/*) echo "engine/ database/" ;;
    *) echo "*" ;;  # app/, tools/, tests/, bench/, fuzz/ stand on top
  esac
}

# The top folder a file belongs to, as far as the rules above tell folders apart.
folder_of() {
  case "$1" in
    engine/paradox/*/*) echo "$1" | cut -d/ -f1-3 ;;
    engine/*/*) echo "$1" | cut -d/ -f1-2 ;;
    engine/*) echo "engine/-" ;;  # a header at the top: it has no folder of its own
    */*) echo "$1" | cut -d/ -f1 ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  own="$(folder_of "$file")/"
  rules="$(allowed "$file")"
  case "$file" in
    engine/*) if grep -nE '^\s*#\s*include\s*<Q' "$file"; then echo "$file: Qt in the engine"; status=1; fi ;;
  esac
  [ "$rules" = "*" ] && continue
  while IFS= read -r include; do
    # A bare name is a header of the file's own folder.
    [[ "$include" == */* ]] || continue
    [[ -e "$include" ]] || continue
    [[ "$include" == "$own"* ]] && continue
    # The headers at the engine's top serve every folder of the engine.
    [[ "$file" == engine/* && "$include" =~ ^engine/[^/]+$ ]] && continue
    ok=0
    for prefix in $rules; do
      [[ "$include" == "$prefix"* ]] && ok=1
    done
    if [ $ok -eq 0 ]; then
      echo "$file includes $include"
      status=1
    fi
  done < <(sed -nE 's/^\s*#\s*include\s*"([^"]+)".*/\1/p' "$file")
done < <(find engine export database widgets workbench app tools -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

exit $status
