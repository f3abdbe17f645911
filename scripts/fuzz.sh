#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, every report fatal) in build-fuzz/ and
# runs each in turn; FUZZ_SECONDS (default 600) is the time for all of them together, shared
# out evenly. FUZZ_TARGETS (space-separated) runs only those targets.
#
#   fuzz_table    the table reader. Input: the .DB bytes, then optionally "\n==PDX-MB==\n" and
#                 the .MB bytes. Seeds: the sample tables.
#   fuzz_journal  playing back a journal beside a table. Input: the journal bytes. Seeds: a few
#                 journals made here in the engine's layout, good and hostile.
#   fuzz_sql      statement text: the Jet pass, then the run on a private copy of the demo
#                 database (build-fuzz/Data). Seeds: the example statements of workbench/examples and
#                 a few more of each kind written here.
#   fuzz_companions the .VAL and a secondary index beside a fixed table (the joins samples'
#                 C.DB, a child of A.db and B.db), read, checked and changed. Input: the .VAL
#                 bytes, then optionally "\n==PDX-X02==\n" and the .X02 bytes, then optionally
#                 "\n==PDX-Y02==\n" and the .Y02 bytes. Seeds: every sample .VAL beside C's own
#                 index, and C.VAL beside every sample .Xnn/.XGn with its .Ynn/.YGn.
#   fuzz_grid     a table opened as a click in the table list opens it, and read as the grid
#                 reads it (counts, headers, cells, flags; at the top, the end and the middle).
#                 Input and seeds: those of fuzz_table.
#
# Each target's growing corpus is kept in build-fuzz/<target>-corpus; findings land in
# build-fuzz/fuzz-findings. Exits non-zero when libFuzzer reports a finding (crash, sanitizer
# report, timeout, out of memory) in any target.
#
# ASan records no allocation stacks while fuzzing (ASAN_OPTIONS, unless set, is
# malloc_context_size=0): unwinding at every allocation took a tenth of each run. A finding is
# run once more with them, and that report, which says where the memory was allocated and
# freed, goes to build-fuzz/<target>.finding.log.
set -euo pipefail
samples=$(cd "$(dirname "$0")/../tests/data/samples" && pwd)
cd "$(dirname "$0")/.."
repo=$(pwd)
build="$repo/build-fuzz"
seconds=${FUZZ_SECONDS:-600}
max_len=${FUZZ_MAX_LEN:-262144}
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_table fuzz_journal fuzz_sql fuzz_companions fuzz_grid}"
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPDX_BUILD_FUZZ=ON -DPDX_BUILD_TESTS=OFF -DPDX_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" >/dev/null
cmake --build "$build" --target "${targets[@]}" pdx_sample_data
findings="$build/fuzz-findings"
mkdir -p "$findings"

# Seeds of fuzz_table: every sample .DB, joined to its .MB (same stem, any case) where there is
# one. Inputs longer than max_len are cut by libFuzzer, so a table too big with its .MB goes in
# alone, and one too big even alone is left out.
table_seeds() {
    local seeds=$1 n=0 db dir stem mb out db_size
    while IFS= read -r -d '' db; do
        dir=$(dirname "$db")
        stem=$(basename "$db")
        stem=${stem%.*}
        mb=$(find "$dir" -maxdepth 1 -type f -iname "$stem.mb" -print -quit)
        out="$seeds/seed-$(printf '%03d' "$n")-$stem"
        n=$((n + 1))
        db_size=$(stat -c %s "$db")
        if [ -n "$mb" ] && [ $((db_size + $(stat -c %s "$mb") + 12)) -le "$max_len" ]; then
            { cat "$db"; printf '\n==PDX-MB==\n'; cat "$mb"; } >"$out"
        elif [ "$db_size" -le "$max_len" ]; then
            cat "$db" >"$out"
        fi
    done < <(find "$samples" -type f -iname '*.db' -print0 | sort -z)
}

# Seeds of fuzz_journal: magic, files (name, original size), ranges (file, offset, bytes),
# checksum (FNV-1a of all before it), all numbers 64-bit little-endian.
journal_seeds() {
    python3 - "$1" <<'PY'
import struct, sys, os
def journal(files, ranges):
    out = b"PDXJRNL1" + struct.pack("<Q", len(files))
    for name, size in files:
        out += struct.pack("<Q", len(name)) + name + struct.pack("<Q", size)
    out += struct.pack("<Q", len(ranges))
    for f, off, data in ranges:
        out += struct.pack("<QQQ", f, off, len(data)) + data
    h = 1469598103934665603
    for c in out:
        h = ((h ^ c) * 1099511628211) & (2**64 - 1)
    return out + struct.pack("<Q", h)
absent = 2**64 - 1
seeds = {
    "restore": journal([(b"T.DB", 4096), (b"T.PX", 2048)], [(0, 0, b"x" * 512), (1, 512, b"y" * 512)]),
    "created": journal([(b"T.DB", 4096), (b"T.MB", absent)], [(0, 2048, b"z" * 100)]),
    "outside": journal([(b"T.DB", 4096), (b"../x", 10)], [(1, 0, b"0123456789")]),
    "other": journal([(b"A.DB", 4096)], [(0, 0, b"a")]),
    "torn": b"PDXJRNL1" + b"\x02" + b"\x00" * 7,
}
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], "seed-" + name), "wb") as f:
        f.write(data)
PY
}

# Seeds of fuzz_sql: the example statements, and one of each other kind the engine takes.
sql_seeds() {
    local seeds=$1 n=0 f
    for f in "$repo"/workbench/examples/*.sql; do
        cp "$f" "$seeds/seed-example-$n.sql"
        n=$((n + 1))
    done
    python3 - "$seeds" <<'PY'
import os, sys
statements = [
    "SELECT TOP 5 [会社名], 顧客番号 & '-' & 担当者 AS 名札 FROM 顧客 ORDER BY 顧客番号 DESC",
    "SELECT * FROM 受注 WHERE 受注日 BETWEEN #2024-01-01# AND #2024-03-31#",
    "SELECT IIF(価格 > 1000, UCASE(商品名), MID(商品名, 2, 3)), 価格 Mod 7, 価格 \\ 3 FROM Products",
    "SELECT DISTINCTROW 顧客番号 FROM 受注 GROUP BY 顧客番号 HAVING COUNT(*) > 2",
    "SELECT 会社名 INTO 会社一覧 FROM 顧客 WHERE 顧客番号 < 10",
    "CREATE TABLE 新表 (番号 LONG PRIMARY KEY, 名前 TEXT(20), メモ MEMO, 日付 DATE)",
    "ALTER TABLE 顧客 ADD COLUMN 予備 TEXT(10)",
    "ALTER TABLE Products DROP COLUMN 説明",
    "DROP TABLE 操作ログ",
    "INSERT INTO 顧客 (顧客番号, 会社名) VALUES (9999, '株式会社テスト')",
    "UPDATE Products SET 価格 = 価格 * 1.1 WHERE 商品名 LIKE '%ノート%'",
    "DELETE FROM 受注明細 WHERE 数量 > 5",
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) SELECT i FROM n",
    "-- a comment\nSELECT COUNT(*) FROM 受注明細 /* and another */",
    "SELECT ((((1))))",
]
for i, s in enumerate(statements):
    with open(os.path.join(sys.argv[1], "seed-%02d.sql" % i), "w", encoding="utf-8") as f:
        f.write(s)
PY
}

# Seeds of fuzz_companions: each sample .VAL with C's .X02 and .Y02; then C.VAL with each
# sample secondary index (.Xnn or .XGn) and its hint file (.Ynn or .YGn, same stem, any case).
companion_seeds() {
    local seeds=$1 n=0 f x y base dir
    local joins="$samples/leonhad_paradoxdriver/src/test/resources/joins"
    sep_x=$'\n==PDX-X02==\n'
    sep_y=$'\n==PDX-Y02==\n'
    while IFS= read -r -d '' f; do
        { cat "$f"; printf '%s' "$sep_x"; cat "$joins/C.X02"; printf '%s' "$sep_y"; cat "$joins/C.Y02"; } \
            >"$seeds/seed-val-$(printf '%03d' "$n")"
        n=$((n + 1))
    done < <(find "$samples" -type f -iname '*.val' -size -64k -print0 | sort -z)
    while IFS= read -r -d '' x; do
        dir=$(dirname "$x")
        base=$(basename "$x")
        y=$(find "$dir" -maxdepth 1 -type f -iname "${base%.*}.y${base##*.[xX]}" -print -quit)
        [ $(stat -c %s "$x") -le $((max_len / 2)) ] || continue
        { cat "$joins/C.VAL"; printf '%s' "$sep_x"; cat "$x"
          if [ -n "$y" ] && [ $(stat -c %s "$y") -le $((max_len / 2)) ]; then printf '%s' "$sep_y"; cat "$y"; fi
        } >"$seeds/seed-index-$(printf '%03d' "$n")"
        n=$((n + 1))
    done < <(find "$samples" -type f \( -iname '*.x[0-9a-f][0-9a-f]' -o -iname '*.xg[0-9a-f]' \) -print0 | sort -z)
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}

# The newest finding of target $1 run again with allocation stacks, into $2.
report_finding() {
    local artifact
    artifact=$(ls -t "$findings/$1-"* 2>/dev/null | head -1)
    [ -n "$artifact" ] || return 0
    ASAN_OPTIONS=malloc_context_size=30 PDX_FUZZ_FOLDER="$build/Data" \
        "$build/bin/$1" -timeout=10 -rss_limit_mb=2048 "$artifact" >"$2" 2>&1 || true
    echo "$1: the finding again, with allocation stacks: $2" >&2
}

status=0
for target in "${targets[@]}"; do
    seeds="$build/$target-seeds"
    corpus="$build/$target-corpus"
    rm -rf "$seeds"
    mkdir -p "$seeds" "$corpus"
    dict=()
    len=$max_len
    case "$target" in
        fuzz_table | fuzz_grid) table_seeds "$seeds"; dict=(-dict="$repo/fuzz/paradox.dict") ;;
        fuzz_journal) journal_seeds "$seeds" ;;
        fuzz_sql) sql_seeds "$seeds"; dict=(-dict="$repo/fuzz/sql.dict"); len=8192 ;;
        fuzz_companions) companion_seeds "$seeds"; dict=(-dict="$repo/fuzz/paradox.dict"); len=65536 ;;
    esac
    echo "$target: $(ls "$seeds" | wc -l) seed inputs, $share s"
    log="$build/$target.log"
    set +e
    PDX_FUZZ_FOLDER="$build/Data" "$build/bin/$target" \
        -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len="$len" \
        "${dict[@]}" -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" \
        "$corpus" "$seeds" 2>&1 | tee "$log" | grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)'
    rc=${PIPESTATUS[0]}
    set -e
    echo "last status: $(grep -E '^#[0-9]+' "$log" | tail -1)"
    if [ "$rc" -ne 0 ]; then
        echo "$target: FINDING (exit $rc); see $log and $findings" >&2
        report_finding "$target" "$build/$target.finding.log"
        status=$rc
    else
        echo "$target: no finding in $share s"
    fi
done
exit "$status"
