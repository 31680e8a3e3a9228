#!/usr/bin/env bash
# Installs the dependencies, builds QuvixHub with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
JOBS="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVIX_TEST_BUILD=ON
cmake --build build -j "$JOBS"
cd build
ctest --output-on-failure -j "$JOBS" --timeout 300
