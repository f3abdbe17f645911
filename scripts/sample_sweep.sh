#!/usr/bin/env bash
# How many of the sample tables pdx can write. For every table under the samples folder, on a
# copy of its folder: dump it, update one row to the values it holds, insert one row (a copy of
# the first row; in a keyed table with its key left blank, or counted on by an autoincrement
# key) and delete that row again, then run `pdx check`, which must find nothing it did not find
# at first. The table must then dump as it did at first. Prints one line per table, "ok" or the
# step and message that refused it, then "writable / total" and the refusals grouped by message.
#
#   scripts/sample_sweep.sh [SAMPLES_DIR]      (PDX=path/to/pdx, default build/bin/pdx)
#
# A survey, not a test: it always exits 0 when it could run.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
pdx=${PDX:-$repo/build/bin/pdx}
samples=$(cd "${1:-$repo/tests/data/samples}" && pwd)
[ -x "$pdx" ] || { echo "no pdx at $pdx (build first)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A name as an SQL identifier.
ident() { printf '[%s]' "${1//]/]]}"; }

# Runs pdx with the arguments; on failure prints its first message line and returns 1.
step_out=""
run() {
    local err
    err=$("$pdx" "$@" 2>&1 >"$work/out")
    local rc=$?
    step_out=$err
    [ $rc -eq 0 ] && return 0
    step_out=$(printf '%s\n' "$err" | grep -v '^$' | tail -n 1)
    return 1
}

# Fields of the table: "name<TAB>type<TAB>size<TAB>key|-" lines.
fields() { "$pdx" schema "$1" "$2" 2>/dev/null | awk -F'\t' 'NF == 4'; }

# One table; prints "ok" or "STEP: message".
sweep() {
    local dir=$1 table=$2 t
    t=$(ident "$table")
    run dump "$dir" "$table" || { echo "dump: $step_out"; return; }
    cp "$work/out" "$work/before"
    "$pdx" check "$dir" "$table" >"$work/check-before" 2>/dev/null
    local schema keyed=0 auto=0 pick="" cols=()
    schema=$(fields "$dir" "$table")
    while IFS=$'\t' read -r name type _ key; do
        [ -n "$name" ] || continue
        [ "$key" = key ] && keyed=1
        # A counted key puts the new row last; a counter beside another key leaves it to the key.
        if [ "$type" = AutoIncrement ]; then
            [ "$key" = key ] && auto=1
            continue
        fi
        [ -z "$pick" ] && [ "$key" != key ] && pick=$name
        [ "$key" = key ] || cols+=("$(ident "$name")")
    done <<<"$schema"
    [ -n "$pick" ] || pick=$(head -n 1 <<<"$schema" | cut -f1)
    local p
    p=$(ident "$pick")
    run sql "$dir" "update $t set $p = $p where rowid = (select min(rowid) from $t)" ||
        { echo "update: $step_out"; return; }

    local list where="rowid = (select min(rowid) from $t)"
    if [ ${#cols[@]} -eq 0 ]; then
        run sql "$dir" "insert into $t default values" || { echo "insert: $step_out"; return; }
    else
        list=$(IFS=,; echo "${cols[*]}")
        # An empty table has no row to copy: a row of blanks instead.
        if [ "$(sed -n '$=' "$work/before")" -le 1 ]; then
            run sql "$dir" "insert into $t default values" || { echo "insert: $step_out"; return; }
        else
            run sql "$dir" "insert into $t ($list) select $list from $t where $where" ||
                { echo "insert: $step_out"; return; }
        fi
    fi
    # The new row: last in an unkeyed table or behind an autoincrement key, first under a blank key.
    local at=max
    [ $keyed = 1 ] && [ $auto = 0 ] && at=min
    run sql "$dir" "delete from $t where rowid = (select $at(rowid) from $t)" ||
        { echo "delete: $step_out"; return; }
    # A record the sample already held against its .VAL rules is found before and after alike.
    if ! run check "$dir" "$table"; then
        cmp -s "$work/check-before" "$work/out" || { echo "check: $step_out"; return; }
    fi
    run dump "$dir" "$table" || { echo "dump after: $step_out"; return; }
    cmp -s "$work/before" "$work/out" || { echo "changed: the table no longer dumps as before"; return; }
    echo ok
}

total=0 writable=0
: >"$work/reasons"
while IFS= read -r -d '' file; do
    rel=${file#"$samples"/}
    copy="$work/copy"
    rm -rf "$copy"
    mkdir -p "$copy"
    find "$(dirname "$file")" -maxdepth 1 -type f -exec cp -p {} "$copy"/ \;
    base=$(basename "$file")
    result=$(sweep "$copy" "${base%.*}")
    total=$((total + 1))
    if [ "$result" = ok ]; then
        writable=$((writable + 1))
    else
        # Grouped by kind: without the copy's path, the table's own name and the files listed.
        printf '%s\n' "$result" |
            sed -e "s#$copy/##g" -e "s#${base%.*}\.[dD][bB]#T#g" -e "s#${base%.*}#T#g" \
                -e 's/（[^）]*）/（…）/g' -e 's/([^)]*)/(…)/g' >>"$work/reasons"
    fi
    printf '%-70s %s\n' "$rel" "$result"
done < <(find "$samples" -type f -iname '*.db' -print0 | sort -z)

echo
echo "writable / total: $writable / $total"
if [ -s "$work/reasons" ]; then
    echo "refusals:"
    sort "$work/reasons" | uniq -c | sort -rn
fi
