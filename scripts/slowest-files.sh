#!/usr/bin/env bash
# Prints where the last build spent its time: the slowest steps from Ninja's log and the
# total CPU-seconds of all steps.
#   bash scripts/slowest-files.sh [BUILD_DIR] [COUNT]     (defaults: build 15)
set -euo pipefail
dir="${1:-$(dirname "$0")/../build}"
count="${2:-15}"
log="$dir/.ninja_log"
if [ ! -f "$log" ]; then
  echo "no $log: build first" >&2
  exit 1
fi
# A step built more than once keeps only its latest entry. The columns are start and end
# in milliseconds, the mtime and the output.
steps="$(awk -F'\t' '!/^#/ { last[$4] = $2 - $1 } END { for (out in last) printf "%.1f\t%s\n", last[out] / 1000, out }' "$log")"
sort -t$'\t' -k1,1 -rn <<<"$steps" | head -n "$count" | awk -F'\t' '{ printf "%8.1f s  %s\n", $1, $2 }'
awk -F'\t' '{ total += $1; n++ } END { printf "%8.1f s  in %d steps (sum of step times; CPU-seconds when nothing else ran)\n", total, n }' <<<"$steps"
