#!/bin/sh
# Our SQL import of 100,000 request-log rows beside the sqlite3 shell reading the same dump
# (written by our export), alternating in the same minute, pinned to one core.
# Usage: bench/import_vs_sqlite3.sh BENCH_BINARY [CORE] [PAIRS]
set -eu
bench=$1
core=${2:-0}
pairs=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_ours() {
    QUVIX_TEST_HOME="$work/home" QUVIX_BENCH_DUMP_FILE="$work/dump.sql" taskset -c "$core" "$bench" \
        --benchmark_filter='BM_ImportRequestLogs' --benchmark_format=csv 2>/dev/null |
        awk -F, '/BM_ImportRequestLogs/ { printf "%.0f", $3 }'
}
run_shell() {
    rm -f "$work/new.db"
    start=$(date +%s%N)
    taskset -c "$core" sqlite3 "$work/new.db" <"$work/dump.sql" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
mkdir -p "$work/home"
run_ours >/dev/null # writes the dump
echo "pair ours_ms sqlite3_ms ratio load"
i=1
while [ "$i" -le "$pairs" ]; do
    ours=$(run_ours)
    shell=$(run_shell)
    load=$(cut -d' ' -f1 /proc/loadavg)
    echo "$i $ours $shell $(awk "BEGIN { printf \"%.2f\", $ours / $shell }") $load"
    i=$((i + 1))
done
