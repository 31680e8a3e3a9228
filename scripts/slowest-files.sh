#!/usr/bin/env bash
# Prints where the last build spent its time: the slowest steps from Ninja's log, the
# CPU-seconds of all compiles (objects and precompiled headers) and of all other steps.
#   bash scripts/slowest-files.sh [BUILD_DIR] [COUNT]     (defaults: build 15)
# The sums are CPU-seconds only when nothing else ran beside the build: on a busy machine
# each compile takes longer. Measure a change on a fresh build folder with the compiler cache
# off (CCACHE_DISABLE=1), or a cached compile counts as the fraction of a second it took.
set -euo pipefail
dir="${1:-$(dirname "$0")/../build}"
count="${2:-15}"
log="$dir/.ninja_log"
if [ ! -f "$log" ]; then
  echo "no $log: build first" >&2
  exit 1
fi
# The columns are start and end in milliseconds, the mtime, the output and the command's
# hash. A step built more than once keeps only its latest entry; a step with several outputs
# (a generator writing three files) has a line for each, with the same hash, counted once.
steps="$(awk -F'\t' '!/^#/ { last[$5] = ($2 - $1) "\t" $4 } END { for (h in last) { split(last[h], f, "\t"); printf "%.1f\t%s\n", f[1] / 1000, f[2] } }' "$log")"
sort -t$'\t' -k1,1 -rn <<<"$steps" | head -n "$count" | awk -F'\t' '{ printf "%8.1f s  %s\n", $1, $2 }'
awk -F'\t' '
  $2 ~ /\.(o|obj|gch)$/ { compile += $1; nc++; next }
  { other += $1; no++ }
  END {
    printf "%8.1f s  in %d compiles (objects and precompiled headers)\n", compile, nc
    printf "%8.1f s  in %d other steps (links, installs, generators)\n", other, no
  }' <<<"$steps"
