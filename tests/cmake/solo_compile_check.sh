#!/usr/bin/env bash
# Compiles sources of a unity build one by one (syntax only), so that a source that compiles
# only inside its batch, because an earlier file of the batch included what it uses, fails
# here rather than in a build without batches or after a new file reshuffles the batches.
#
#   solo_compile_check.sh BUILD_DIR [--all | FILE...]
#
# Without files: the sources the change touches, that is those added or changed since the
# base (QUVIX_SOLO_BASE, else where HEAD left main, else HEAD's first parent, which for a
# merge is everything the merged branch brought) plus what is not committed yet; a header
# touched brings its own source (the .cpp beside it, which includes it first). --all takes
# every batched source. Each source is compiled with its batch's own command and
# precompiled header, so it sees exactly what it includes. QUVIX_SOLO_JOBS compiles (default:
# the cores).
# Exit: 0 all compiled, 1 a source failed, 77 nothing to check here (no unity build, no git).
set -uo pipefail

build=${1:?usage: solo_compile_check.sh BUILD_DIR [--all | FILE...]}
shift
build=$(cd "$build" 2>/dev/null && pwd) || { echo "solo_compile_check: no build folder" >&2; exit 77; }
src_root=$(cd "$(dirname "$0")/../.." && pwd)
db="$build/compile_commands.json"
if [ ! -f "$db" ] || ! ls "$build"/src/quvix_unity/*/*.cpp >/dev/null 2>&1; then
  echo "solo_compile_check: $build is not a unity build; nothing to check" >&2
  exit 77
fi

# The compile command of each batch, from the compilation database ("command" comes before
# "file" in each entry CMake writes), as the shell text CMake wrote (JSON escapes undone).
declare -A command_of=()
while IFS=$'\t' read -r file command; do
  command_of["$file"]=$command
done < <(awk '
  /^  "command": / { cmd = substr($0, index($0, ":") + 3); sub(/",?$/, "", cmd) }
  /^  "file": /    { f = substr($0, index($0, ":") + 3); sub(/",?$/, "", f); print f "\t" cmd }' "$db" |
  sed -e 's/\\\\/\x01/g' -e 's/\\"/"/g' -e 's/\x01/\\/g')

# Each batched source (relative to the checkout) and the batch that holds it: a batch names
# its files relative to the folder its command gives with -iquote.
declare -A batch_of=()
for batch in "$build"/src/quvix_unity/*/*.cpp "$build"/tests/quvix_unity/*/*.cpp "$build"/bench/quvix_unity/*/*.cpp; do
  [ -f "$batch" ] || continue
  cmd=${command_of[$batch]:-}
  root=$(printf '%s\n' "$cmd" | grep -o -- '-iquote[^ ]*' | head -n 1)
  root=${root#-iquote}
  [ -n "$root" ] || continue
  root=${root#"$src_root"/}
  while IFS= read -r line; do
    case "$line" in
      '#include "'*) name=${line#\#include \"}; name=${name%\"}; batch_of["$root/$name"]=$batch ;;
    esac
  done <"$batch"
done

wanted=()
if [ "${1:-}" = "--all" ]; then
  wanted=("${!batch_of[@]}")
elif [ $# -gt 0 ]; then
  wanted=("$@")
else
  cd "$src_root" || exit 1
  if ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
    echo "solo_compile_check: not a git checkout; nothing to check" >&2
    exit 77
  fi
  base=${QUVIX_SOLO_BASE:-}
  if [ -z "$base" ] && git rev-parse --verify -q main >/dev/null; then
    base=$(git merge-base HEAD main 2>/dev/null || true)
    [ "$base" = "$(git rev-parse HEAD)" ] && base=""
  fi
  if [ -z "$base" ]; then base=$(git rev-parse -q --verify 'HEAD^1' || true); fi
  mapfile -t wanted < <({
    [ -n "$base" ] && git diff --name-only --diff-filter=AMR "$base" HEAD
    git diff --name-only --diff-filter=AMR HEAD
    git ls-files --others --exclude-standard
  } | sort -u)
fi

# Touched headers bring their own source; only batched sources are compiled here.
declare -A chosen=()
for f in "${wanted[@]}"; do
  f=${f#./}
  case "$f" in
    *.h) f="${f%.h}.cpp" ;;
  esac
  [ -n "${batch_of[$f]:-}" ] && chosen["$f"]=1
done
if [ ${#chosen[@]} -eq 0 ]; then
  echo "solo_compile_check: no batched source touched"
  exit 0
fi

jobs=${QUVIX_SOLO_JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
for f in "${!chosen[@]}"; do
  # The batch's command without "-o OBJECT" and "-c BATCH", on this source alone.
  cmd=$(printf '%s' "${command_of[${batch_of[$f]}]}" | sed -e 's/ -o [^ ]*//' -e 's/ -c [^ ]*$//')
  n=$((n + 1))
  cat >"$work/$n.sh" <<JOB
cd '$build' || exit 1
if ! $cmd -fsyntax-only '$src_root/$f' >'$work/$n.log' 2>&1; then
  { echo "FAIL $f"; cat '$work/$n.log'; } >&2
  exit 1
fi
JOB
done

echo "solo_compile_check: ${#chosen[@]} sources, $jobs at a time"
( cd "$work" && ls -- *.sh | xargs -P "$jobs" -n 1 bash )
status=$?
if [ $status -ne 0 ]; then
  echo "solo_compile_check: a source does not compile on its own (see above)" >&2
  exit 1
fi
echo "solo_compile_check: every source compiles on its own"
