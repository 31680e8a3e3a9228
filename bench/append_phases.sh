#!/usr/bin/env bash
# Where the 10 MB append of usage_speed.sh spends its time: one first sync of a fresh copy of
# the usage home, then (by default) a wait until the index builds behind it have ended, then
# 10 MB appended across 20 Claude logs exactly as usage_speed.sh appends them, and a second
# sync. Prints both syncs' times and the append's own phase line.
#
# usage: bench/append_phases.sh BUILD_DIR [CORES, default 0-7]
#   ASBENCH=1   no wait: the summary and two pages, then the append, in usage_speed.sh's order
#   PERF=FILE   records a perf profile of the process during the append
#   PERFFIRST=FILE   the same during the first sync
#   KEEPDB=DIR  copies the database there before the append and the data folder after it (to count what the tables hold)
set -euo pipefail
build=${1:?build dir}; cores=${2:-0-7}
bin=$build/src/quvixhub
src=${USAGE_HOME:-/var/tmp/quvix-usage-home}
[ -x "$bin" ] && [ -f "$src/gen.json" ] || { echo "no $bin or no usage home (run usage_speed.sh once)"; exit 1; }
home=$(mktemp -d /var/tmp/quvix-append.XXXXXX)
cp -al "$src/." "$home/"; rm -f "$home/gen.json"
mkdir -p "$home/.quvix"; echo '{"sessionAutoSyncEnabled":false}' >"$home/.quvix/settings.json"
grow=$(ls "$home"/.claude/projects/*/*.jsonl | LC_ALL=C sort | sed -n 1,20p)
for f in $grow; do cp "$f" "$f.own" && mv "$f.own" "$f"; done
log=$home/app.log
TZ=UTC QUVIX_TEST_HOME=$home HOME=$home taskset -c "$cores" "$bin" --headless >"$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 1 100); do grep -q '^QuvixHub ready: ' "$log" 2>/dev/null && break; sleep 0.1; done
line=$(grep -m1 '^QuvixHub ready: ' "$log")
port=$(sed -E 's#.*127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$line"); token=$(sed -E 's#.*token=([^ ]+).*#\1#' <<<"$line")
post() { curl -s -m 300 -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $token" \
           -H 'Content-Type: application/json' --data "$2" "http://127.0.0.1:$port/ipc/$1"; }
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
[ -n "${PERFFIRST:-}" ] && { perf record ${PERFARGS:-} -F 20000 -p $pid -o "$PERFFIRST" >/dev/null 2>&1 & perfpid=$!; sleep 0.5; }
t0=$(date +%s%N); post sync_session_usage '{}' >/dev/null; echo "first $(ms "$t0") ms"
[ -n "${PERFFIRST:-}" ] && { kill -INT $perfpid; wait $perfpid 2>/dev/null || true; }
if [ -n "${ASBENCH:-}" ]; then
  post get_usage_summary '{}' >/dev/null
  post get_request_logs '{"filters":{},"page":0,"pageSize":20}' >/dev/null
  post get_request_logs '{"filters":{},"page":1,"pageSize":20}' >/dev/null
else
  for _ in $(seq 1 300); do grep -rqs "indexes built behind" "$home/.quvix/logs/" && break; sleep 0.1; done
  sleep 0.5
fi
[ -n "${KEEPDB:-}" ] && { mkdir -p "$KEEPDB"; sqlite3 "$home/.quvix/quvix.db" ".backup $KEEPDB/before-append.db"; }
python3 - $grow <<'PY'
import json, sys
for n, f in enumerate(sys.argv[1:]):
    line = next((l for l in open(f) if '"assistant"' in l), None)
    if line is None: continue
    row, out = json.loads(line), []
    while sum(map(len, out)) < 512 * 1024:
        k = len(out); row["requestId"] = f"req_app_{n}_{k}"; row["message"]["id"] = f"msg_app_{n}_{k}"
        out.append(json.dumps(row) + "\n")
    open(f, "a").write("".join(out))
PY
[ -n "${PERF:-}" ] && { perf record ${PERFARGS:-} -F 20000 -p $pid -o "$PERF" >/dev/null 2>&1 & perfpid=$!; sleep 0.5; }
t0=$(date +%s%N); post sync_session_usage '{}' >/dev/null; echo "append $(ms "$t0") ms"
[ -n "${PERF:-}" ] && { kill -INT $perfpid; wait $perfpid 2>/dev/null || true; }
sleep 0.3
grep -rh "SESSION-SYNC\] run of" "$home/.quvix/logs/" | tail -1 | cut -c1-3000
if [ -n "${KEEPDB:-}" ]; then
  kill $pid; wait $pid 2>/dev/null || true
  mkdir -p "$KEEPDB"; cp -a "$home/.quvix/." "$KEEPDB/"
fi
