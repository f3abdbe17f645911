#!/usr/bin/env bash
# Builds the libFuzzer target with clang (ASan + UBSan, every report fatal) in build-fuzz/ and
# runs it for FUZZ_SECONDS (default 600) with the sample tables as seed corpus.
#
# Input format of fuzz_table: the .DB bytes, then optionally "\n==PDX-MB==\n" and the .MB bytes.
# The growing corpus is kept in build-fuzz/fuzz-corpus; findings land in build-fuzz/fuzz-findings.
# Exits non-zero when libFuzzer reports a finding (crash, sanitizer report, timeout, out of memory).
set -euo pipefail
samples=$(cd "$(dirname "$0")/../tests/data/samples" && pwd)
cd "$(dirname "$0")/.."
repo=$(pwd)
build="$repo/build-fuzz"
seconds=${FUZZ_SECONDS:-600}
max_len=${FUZZ_MAX_LEN:-262144}
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPDX_BUILD_FUZZ=ON -DPDX_BUILD_TESTS=OFF -DPDX_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" >/dev/null
cmake --build "$build" --target fuzz_table

# Seed corpus: every sample .DB, joined to its .MB (same stem, any case) where there is one.
# Inputs longer than max_len are cut by libFuzzer, so a table too big with its .MB goes in alone,
# and one too big even alone is left out.
seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
findings="$build/fuzz-findings"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$findings"
n=0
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
echo "seed corpus: $(ls "$seeds" | wc -l) inputs from $n sample tables in $samples"

log="$build/fuzz.log"
set +e
"$build/bin/fuzz_table" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -dict="$repo/fuzz/paradox.dict" -print_final_stats=1 \
    -artifact_prefix="$findings/" \
    "$corpus" "$seeds" 2>&1 | tee "$log" | grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' 
rc=${PIPESTATUS[0]}
set -e
echo "last status: $(grep -E '^#[0-9]+' "$log" | tail -1)"
if [ "$rc" -ne 0 ]; then
    echo "fuzz_table: FINDING (exit $rc); see $log and $findings" >&2
    exit "$rc"
fi
echo "fuzz_table: no finding in $seconds s"
