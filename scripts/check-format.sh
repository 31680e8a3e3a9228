#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ file of the tree is not formatted the way
# .clang-format says. With --fix it formats them instead.
#   QUVIX_CLANG_FORMAT  the formatter to run (default: clang-format-14, the version
#                       scripts/install-deps.sh installs)
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT="${QUVIX_CLANG_FORMAT:-clang-format-14}"
if ! command -v "$FORMAT" >/dev/null 2>&1; then
  echo "check-format.sh: $FORMAT was not found (scripts/install-deps.sh --test installs it)" >&2
  exit 2
fi
mode=(--dry-run --Werror)
if [ "${1:-}" = "--fix" ]; then mode=(-i); fi
# The tracked sources only: build trees, fetched packages and test fixtures are not ours
# to format.
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' 'bench/*.cpp' 'bench/*.h' |
  xargs -0 -r -n 64 -P "$(nproc 2>/dev/null || echo 2)" "$FORMAT" "${mode[@]}" --style=file
