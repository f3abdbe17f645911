#!/usr/bin/env bash
# How many of the sample tables pdx can write. For every table under the samples folder, on a
# copy of its folder: dump it, update one row to the values it holds, insert one row (a copy of
# the first row; in a keyed table with its key left blank, or counted on by an autoincrement
# key; where the table's rules refuse those blanks, a row with every field filled and a new
# key) and delete that row again, then run `pdx check`, which must find nothing it did not find
# at first. The table must then dump as it did at first (a dump that marks the values it cannot
# read exactly counts as a reading). Prints one line per table, "ok" or the step and message that
# refused it, then "writable / total" and the refusals grouped by message.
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

# A new row for table $2 of folder $1 (fields $3) that fills every field: the first row's
# values, or one value of each field's type in an empty table ($4 = 1), and the first key field made new (a
# number one past the largest, a text the first row's with "2" after it). Sets row_fields,
# row_values (a select list) and row_key (the condition that finds the row); fails when the
# key is of another type.
row_fields="" row_values="" row_key=""
filled_row() {
    local dir=$1 t=$2 schema=$3 empty=$4 name type size key q v first=1 names=() values=()
    row_key=""
    while IFS=$'\t' read -r name type size key; do
        [ -n "$name" ] || continue
        [ "$type" = AutoIncrement ] && continue
        q=$(ident "$name")
        if [ "$empty" = 1 ]; then
            case $type in
            Alpha) v="substr('555-1234', 1, $size)" ;; # fits a telephone picture too
            Memo | FmtMemo) v="'x'" ;;
            Short | Long | Number | Currency | BCD | Logical) v=1 ;;
            Date) v="'2000-01-01'" ;;
            *) v=NULL ;;
            esac
        else
            v="(select $q from $t where rowid = (select min(rowid) from $t))"
        fi
        if [ "$key" = key ] && [ $first = 1 ]; then
            first=0
            case $type in
            Short | Long | Number | Currency | BCD)
                v=$("$pdx" sql "$dir" "select coalesce(max($q), 0) + 1 from $t" 2>/dev/null | tail -n 1)
                [ -n "$v" ] || return 1
                ;;
            Alpha) [ "$empty" = 1 ] || v="substr($v, 1, $((size - 1))) || '2'" ;;
            *) return 1 ;;
            esac
            row_key="$q = ($v)"
        fi
        names+=("$q")
        values+=("$v")
    done <<<"$schema"
    row_fields=$(IFS=,; echo "${names[*]}")
    row_values=$(IFS=,; echo "${values[*]}")
    # Unkeyed: the new row is the last.
    [ -n "$row_key" ] || row_key="rowid = (select max(rowid) from $t)"
}

# Dumps the table into $work/out. A dump that could not read some values exactly puts a mark
# in their place and exits 1 saying so on its last line: that is a reading too (sets marked).
marked=0
dump_step() {
    run dump "$1" "$2" && return 0
    case $step_out in *元のとおりに読めませんでした*)
        marked=1
        return 0
        ;;
    esac
    return 1
}

# One table; prints "ok" or "STEP: message".
sweep() {
    local dir=$1 table=$2 t
    t=$(ident "$table")
    marked=0
    dump_step "$dir" "$table" || { echo "dump: $step_out"; return; }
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
        # The row updated to itself: a field whose value SQL reads whole, not a blob.
        case $type in Memo | FmtMemo | Blob | Graphic | OLE | Binary) ;; *)
            [ -z "$pick" ] && [ "$key" != key ] && pick=$name
            ;;
        esac
        [ "$key" = key ] || cols+=("$(ident "$name")")
    done <<<"$schema"
    [ -n "$pick" ] || pick=$(head -n 1 <<<"$schema" | cut -f1)
    local p
    p=$(ident "$pick")
    run sql "$dir" "update $t set $p = $p where rowid = (select min(rowid) from $t)" ||
        { echo "update: $step_out"; return; }

    local list where="rowid = (select min(rowid) from $t)" empty=0 gone=""
    [ "$(sed -n '$=' "$work/before")" -le 1 ] && empty=1
    # An empty table has no row to copy: a row of blanks instead.
    local insert="insert into $t default values"
    if [ ${#cols[@]} -gt 0 ] && [ $empty = 0 ]; then
        list=$(IFS=,; echo "${cols[*]}")
        insert="insert into $t ($list) select $list from $t where $where"
    fi
    if ! run sql "$dir" "$insert"; then
        # A blank the table's rules refuse, or a value of the copied row that cannot be read: a
        # row with a key of its own and every field filled, from the first row or made up.
        case $step_out in *読み取り専用*)
            echo "insert: $step_out"
            return
            ;;
        esac
        local made=$empty inserted=0
        while :; do
            if filled_row "$dir" "$t" "$schema" $made &&
                run sql "$dir" "insert into $t ($row_fields) select $row_values"; then
                inserted=1
            fi
            [ $inserted = 1 ] || [ $made = 1 ] && break
            made=1
        done
        [ $inserted = 1 ] || { echo "insert: $step_out"; return; }
        gone=$row_key
    fi
    # The new row: last in an unkeyed table or behind an autoincrement key, first under a blank key.
    local at=max
    [ $keyed = 1 ] && [ $auto = 0 ] && at=min
    [ -n "$gone" ] || gone="rowid = (select $at(rowid) from $t)"
    run sql "$dir" "delete from $t where $gone" || { echo "delete: $step_out"; return; }
    # A record the sample already held against its .VAL rules is found before and after alike.
    if ! run check "$dir" "$table"; then
        cmp -s "$work/check-before" "$work/out" || { echo "check: $step_out"; return; }
    fi
    dump_step "$dir" "$table" || { echo "dump after: $step_out"; return; }
    cmp -s "$work/before" "$work/out" || { echo "changed: the table no longer dumps as before"; return; }
    if [ $marked = 1 ]; then echo "ok (some values read with marks)"; else echo ok; fi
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
    if [ "${result%% *}" = ok ]; then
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
